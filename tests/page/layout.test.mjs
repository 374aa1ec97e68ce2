// The document as it starts, and how the layout holds when the window changes size.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, READY, INFO_1080 } from "./harness.mjs";

const env = useBrowser();

describe("initial state", () => {
  it("starts with the documented texts, classes and hidden layers", async () => {
    // Lists still pending: their placeholders show.
    const put = await env.open();
    const s = await put.page.evaluate(() => {
      const $ = (i) => document.getElementById(i);
      const ids = [...document.querySelectorAll("[id]")].map((e) => e.id);
      const cls = (i) => [...$(i).classList].sort().join(" ");
      const onOpt = (g) => [...$(g).querySelectorAll(".opt.on")].map((o) => o.textContent);
      return {
        lang: document.documentElement.lang,
        title: document.title,
        duplicateIds: ids.filter((id, k) => ids.indexOf(id) !== k),
        hidden: ["dropHint", "mediaSingle", "compare", "cmpLoading", "stageTools", "progOverlay", "runReport"].filter((i) =>
          $(i).classList.contains("hidden")
        ),
        headVisibility: $("stageHead").style.visibility,
        headHeight: $("stageHead").getBoundingClientRect().height,
        split: $("compare").style.getPropertyValue("--split"),
        playbar: cls("playbar"),
        view: [...$("viewToggle").querySelectorAll("button.on")].map((b) => b.dataset.view),
        modules: ["modUpscale", "modInterp", "modStab"].map(cls),
        scale: onOpt("scaleSeg"),
        interp: onOpt("interpSeg"),
        smooth: $("smoothSel").value,
        gpu: [...$("gpuSel").options].map((o) => o.textContent),
        model: [...$("modelSel").options].map((o) => [o.textContent, o.value]),
        texts: ["resIn", "resOut", "afterLbl", "outInfo", "curTime", "durTime", "progPct", "progMsg", "track"].map(
          (i) => $(i).textContent
        ),
        offset: $("progCircle").getAttribute("stroke-dashoffset"),
        delThumb: !!$("delThumb"),
        warn: getComputedStyle($("gpuWarn")).display,
      };
    });
    assert.deepEqual(s, {
      lang: "zh-CN",
      title: "Quillow 视频高清放大",
      duplicateIds: [],
      hidden: ["mediaSingle", "compare", "cmpLoading", "stageTools", "progOverlay", "runReport"],
      headVisibility: "hidden",
      headHeight: 22,
      split: "50%",
      playbar: "disabled playbar",
      view: ["compare"],
      modules: ["module on open", "module", "module"],
      scale: ["2×"],
      interp: ["2× 帧率"],
      smooth: "30",
      gpu: ["检测中…"],
      model: [["加载中…", ""]],
      texts: ["--", "--", "编辑后(点击生成)", "选择视频后显示", "0:00", "0:00", "0%", "准备中…", "还没有视频,点击左侧「添加视频」"],
      offset: "351.9",
      delThumb: false,
      warn: "none",
    });
    await put.close();
  });
});

describe("layout", () => {
  const geometry = (put) =>
    put.page.evaluate(() => {
      const r = (sel) => document.querySelector(sel).getBoundingClientRect();
      const scroll = document.querySelector(".side-scroll");
      return {
        side: r(".side").width,
        sideBottom: r(".side").bottom,
        outBottom: r(".output-bar").bottom,
        preview: r("#preview").top,
        scrolls: scroll.scrollHeight > scroll.clientHeight,
        bodyScrolls: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
        stage: r(".stage").width,
        foot: r(".work-foot").height,
        title: r(".titlebar").height,
      };
    });

  it("keeps the side panel's width and the output bar in place at the minimum window size", async () => {
    const put = await env.open({ answers: READY, viewport: { width: 760, height: 560 } });
    await put.click("#modInterp .title");
    await put.click("#modStab .title");
    await new Promise((r) => setTimeout(r, 400)); // the bodies open over .25 s
    const g = await geometry(put);
    assert.equal(g.side, 344);
    assert.equal(g.stage, 760 - 344);
    assert.equal(g.outBottom, g.sideBottom, "the output bar stays at the bottom");
    assert.equal(g.scrolls, true, "only the scroll area scrolls");
    assert.equal(g.bodyScrolls, false);
    assert.equal(g.foot, 126);
    assert.equal(g.title, 46);
    await put.close();
  });

  it("does not move the preview when the stage head appears", async () => {
    const put = await env.open({ answers: { ...READY, cmd_video_preview: { ok: INFO_1080 } } });
    const before = (await geometry(put)).preview;
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    assert.equal((await geometry(put)).preview, before);
    await put.close();
  });

  it("cuts a long file name to one line with an ellipsis", async () => {
    const put = await env.open({ answers: { ...READY, cmd_video_preview: { err: "x" } } });
    await put.emit("shell://drag-drop", { paths: ["/v/" + "一段非常非常长的视频文件名字".repeat(4) + ".mp4"] });
    const n = await put.page.evaluate(() => {
      const el = document.querySelector("#track .thumb .name");
      const cs = getComputedStyle(el);
      return { overflow: el.scrollWidth > el.clientWidth, ellipsis: cs.textOverflow, wrap: cs.whiteSpace, height: el.clientHeight };
    });
    assert.deepEqual({ ...n, height: n.height < 30 }, { overflow: true, ellipsis: "ellipsis", wrap: "nowrap", height: true });
    await put.close();
  });
});
