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
    // The bodies open over .25 s.
    await put.waitFor(() =>
      [...document.querySelectorAll("#modInterp .module-body, #modStab .module-body")].every(
        (b) => getComputedStyle(b).maxHeight === "460px" && getComputedStyle(b).paddingBottom === "15px"
      )
    );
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

describe("stage head", () => {
  // Per item of the head: its text, whether it shows whole, on how many lines, and whether it
  // stays inside the head's row.
  const head = (put) =>
    put.page.evaluate(() => {
      const el = document.getElementById("stageHead");
      const row = el.getBoundingClientRect();
      const items = [...el.children].filter((c) => !c.classList.contains("spacer"));
      const lines = (c) => {
        const r = document.createRange();
        r.selectNodeContents(c);
        return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
      };
      return {
        height: row.height,
        overflows: el.scrollWidth > el.clientWidth,
        items: items.map((c) => {
          const b = c.getBoundingClientRect();
          return {
            text: c.id === "viewToggle" ? "toggle" : c.textContent,
            whole: c.scrollWidth <= c.clientWidth,
            lines: c.id === "viewToggle" ? 1 : lines(c),
            inside: b.left >= row.left && b.right <= row.right + 0.5,
            ellipsis: getComputedStyle(c).textOverflow === "ellipsis",
            title: c.title,
          };
        }),
      };
    });
  // What the head must show: every item on one line inside the row, whole unless named in `cut`,
  // and a cut one ends in an ellipsis and shows whole under the pointer (its title).
  function assertHead(h, texts, cut) {
    assert.equal(h.height, 22);
    assert.equal(h.overflows, false);
    assert.deepEqual(h.items.map((i) => i.text), [...texts, "toggle"]);
    for (const i of h.items) {
      assert.equal(i.lines, 1, `${i.text} on one line`);
      assert.equal(i.inside, true, `${i.text} inside the row`);
      assert.equal(i.whole, !cut.includes(i.text), `${i.text} ${cut.includes(i.text) ? "gives way" : "whole"}`);
      if (!i.whole) {
        assert.equal(i.ellipsis, true, `${i.text} ends in an ellipsis`);
        assert.equal(i.title, i.text, `${i.text} has its whole text as its title`);
      }
    }
  }

  it("stays one line at the minimum window size, the output resolution giving way", async () => {
    const put = await env.open({ answers: { ...READY, cmd_video_preview: { ok: INFO_1080 } }, viewport: { width: 760, height: 560 } });
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    assertHead(await head(put), ["编辑前", "1920 × 1080 @ 30FPS", "→", "编辑后", "3840 × 2160 @ 30FPS"], ["3840 × 2160 @ 30FPS"]);
    await put.close();
  });

  // The rates of ordinary 1080p sources: with 4x interpolation, 60 gives the widest output rate.
  for (const fps of ["30", "60"]) {
    it(`shows both sizes and rates of a 1920 x 1080 source at ${fps} FPS whole at 900 x 640, at every scale and interpolation`, async () => {
      const put = await env.open({ answers: { ...READY, cmd_video_preview: { ok: { ...INFO_1080, fps } } }, viewport: { width: 900, height: 640 } });
      await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
      for (const scale of [2, 3, 4]) {
        await put.click(`#scaleSeg [data-scale="${scale}"]`);
        for (const interp of [1, 2, 4]) {
          if ((interp > 1) !== (await put.has("modInterp", "on"))) await put.click("#modInterp .chk");
          if (interp > 1) await put.click(`#interpSeg [data-interp="${interp}"]`);
          const out = `${1920 * scale} × ${1080 * scale} @ ${Number(fps) * interp}FPS`;
          assertHead(await head(put), ["编辑前", `1920 × 1080 @ ${fps}FPS`, "→", "编辑后", out], []);
        }
      }
      await put.close();
    });
  }
});

describe("progress message", () => {
  // A super-resolution failure as the job words it: the title and the last 500 characters of
  // the engine's log, its lines joined by " / ".
  const log = [
    "vkCreateInstance failed -9",
    "invalid gpu device",
    "/home/user/.local/share/quillow/models/realesrgan-x4plus/realesrgan-x4plus.param open failed",
    "find_blob_index_by_name data failed",
  ];
  const ENGINE_ERROR = "放大失败(模型 realesrgan-x4plus @4x):" + Array(8).fill(log.join(" / ")).join(" / ").slice(-500);
  const LONG_PATH = "/home/user/" + "一个没有任何断点的很长的文件夹名字_".repeat(5) + "clip_4x_hd.mp4";

  async function ended(viewport, end, output = "/out/a.mp4") {
    const put = await env.open({
      answers: { ...READY, cmd_video_preview: { ok: INFO_1080 }, cmd_preview_upscaled: { ok: INFO_1080.thumbnail }, "dialog.save": { ok: output } },
      viewport,
      clock: true,
    });
    await put.page.clock.pauseAt(Date.now() + 60_000);
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    await put.click("#runBtn");
    await put.settle("cmd_upscale", end);
    return put;
  }
  const geometry = (put) =>
    put.page.evaluate(() => {
      const $ = (i) => document.getElementById(i);
      const r = (e) => e.getBoundingClientRect();
      const msg = $("progMsg");
      const fits = (e) => e.scrollWidth <= e.clientWidth;
      const pv = r($("preview"));
      const ring = r(document.querySelector(".prog-wrap"));
      const m = r(msg);
      const tall = msg.scrollHeight > msg.clientHeight;
      msg.scrollTop = msg.scrollHeight;
      return {
        ringInside: ring.top >= pv.top && ring.bottom <= pv.bottom,
        msgInside: m.top >= ring.bottom && m.bottom <= pv.bottom,
        msgFits: fits(msg),
        scrollsToEnd: !tall || msg.scrollTop > 0,
        report: $("runReport").classList.contains("hidden") ? null : fits($("runReport")) && r($("runReport")).right <= r(document.querySelector(".stage")).right,
      };
    });

  for (const viewport of [{ width: 760, height: 560 }, { width: 900, height: 640 }]) {
    it(`shows a long engine error inside the preview at ${viewport.width} x ${viewport.height}`, async () => {
      const put = await ended(viewport, { err: ENGINE_ERROR });
      assert.equal(await put.text("progMsg"), "❌ " + ENGINE_ERROR);
      // The report under the play bar keeps the error too, wrapped inside the stage.
      assert.equal(await put.text("runReport"), "❌ " + ENGINE_ERROR);
      assert.deepEqual(await geometry(put), { ringInside: true, msgInside: true, msgFits: true, scrollsToEnd: true, report: true });
      await put.close();
    });
  }

  it("wraps a saved path without break points in the ring and in the report", async () => {
    const put = await ended({ width: 760, height: 560 }, { ok: null }, LONG_PATH);
    assert.equal(await put.text("runReport"), "✅ 已保存到:" + LONG_PATH);
    assert.deepEqual(await geometry(put), { ringInside: true, msgInside: true, msgFits: true, scrollsToEnd: true, report: true });
    await put.close();
  });
});
