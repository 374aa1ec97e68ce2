// Choosing, dropping, loading and removing the source video, and the upscaled preview.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, READY, INFO_1080 } from "./harness.mjs";

const env = useBrowser();
const UPSCALED = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// Another video than INFO_1080, with a thumbnail of its own.
const INFO_720 = { width: 1280, height: 720, fps: "25", duration: "3", thumbnail: UPSCALED.replace("awAAAAB", "awAAAAC") };
const INTERP_HINT = "开启后导出帧率会翻倍,处理时间相应增加。";

const card = (put) =>
  put.page.evaluate(() => {
    const t = document.getElementById("track");
    const c = t.querySelector(".thumb");
    return {
      children: t.children.length,
      empty: t.querySelector(".empty")?.textContent ?? null,
      name: c?.querySelector(".name").textContent ?? null,
      firstIsImg: c ? c.firstElementChild.tagName === "IMG" : null,
      imgSrc: c?.querySelector("img")?.getAttribute("src") ?? null,
      imgs: c ? c.querySelectorAll("img").length : null,
      del: c ? c.querySelector(".del").id : null,
    };
  });
const src = (put, id) => put.page.evaluate((i) => document.getElementById(i).getAttribute("src"), id);
const hidden = (put, ids) => put.page.evaluate((l) => l.filter((i) => document.getElementById(i).classList.contains("hidden")), ids);

describe("choosing a file", () => {
  for (const opener of ["#addBtn", "#dropHint"]) {
    it(`opens the dialog from ${opener} and loads the chosen file`, async () => {
      const put = await env.open({ answers: READY });
      await put.click(opener);
      const [call] = await put.calls("dialog.open");
      assert.deepEqual(call.args, {
        multiple: false,
        directory: false,
        filters: [{ name: "视频", extensions: ["mp4", "mkv", "avi", "mov", "flv", "webm", "ts"] }],
      });
      await put.settle("dialog.open", { ok: "/home/u/片段 1.mkv" });
      const [info] = await put.calls("cmd_video_preview");
      assert.deepEqual(info.args, { input: "/home/u/片段 1.mkv" });
      assert.equal((await card(put)).name, "片段 1.mkv");
      assert.equal(
        new URL(await put.page.evaluate(() => document.getElementById("video").src)).pathname,
        "/file/" + encodeURIComponent("/home/u/片段 1.mkv"),
        "the player loads the local-file URL"
      );
      await put.close();
    });
  }

  it("changes nothing when the dialog is cancelled", async () => {
    const put = await env.open({ answers: { ...READY, "dialog.open": { ok: null } } });
    await put.click("#addBtn");
    assert.equal((await put.calls("cmd_video_preview")).length, 0);
    assert.equal((await card(put)).empty, "还没有视频,点击左侧「添加视频」");
    assert.equal(await put.has("dropHint", "hidden"), false);
    await put.close();
  });
});

describe("dropping files", () => {
  it("loads only the first dropped path and names the card after the last separator", async () => {
    const put = await env.open({ answers: READY });
    await put.emit("shell://drag-drop", { paths: ["D:/clips\\a/b.mp4", "D:/other.mp4"] });
    const infos = await put.calls("cmd_video_preview");
    assert.deepEqual(infos.map((c) => c.args.input), ["D:/clips\\a/b.mp4"]);
    assert.equal((await card(put)).name, "b.mp4");
    await put.emit("shell://drag-drop", { paths: [] });
    assert.equal((await put.calls("cmd_video_preview")).length, 1, "an empty drop loads nothing");
    await put.close();
  });

  it("shows drag feedback on the preview", async () => {
    const put = await env.open({ answers: READY });
    for (const [type, expected] of [["dragenter", true], ["dragleave", false], ["dragover", true], ["drop", false]]) {
      const prevented = await put.page.evaluate((t) => {
        const e = new DragEvent(t, { bubbles: true, cancelable: true });
        document.getElementById("preview").dispatchEvent(e);
        return e.defaultPrevented;
      }, type);
      assert.equal(prevented, true, type + " default prevented");
      assert.equal(await put.has("preview", "dragover"), expected, type);
    }
    await put.close();
  });
});

describe("loading", () => {
  it("shows the head, the card and the information once it arrives", async () => {
    const put = await env.open({ answers: READY });
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    assert.equal(await put.text("resIn"), "读取中…");
    assert.equal(await put.text("resOut"), "");
    assert.equal(await put.page.evaluate(() => document.getElementById("stageHead").style.visibility), "visible");
    assert.deepEqual(await hidden(put, ["dropHint", "compare"]), ["dropHint", "compare"], "the view waits for the information");

    await put.settle("cmd_video_preview", { ok: INFO_1080 });
    assert.equal(await put.text("resIn"), "1920 × 1080 @ 30FPS");
    assert.equal(await put.text("resOut"), "3840 × 2160 @ 30FPS");
    assert.equal(await src(put, "imgBefore"), INFO_1080.thumbnail);
    assert.equal(await src(put, "imgAfter"), INFO_1080.thumbnail);
    assert.deepEqual(await card(put), {
      children: 1, empty: null, name: "clip.mp4", firstIsImg: true, imgSrc: INFO_1080.thumbnail, imgs: 1, del: "delThumb",
    });
    assert.deepEqual(await hidden(put, ["compare", "stageTools", "mediaSingle"]), ["mediaSingle"]);
    const [pv] = await put.calls("cmd_preview_upscaled");
    assert.deepEqual(pv.args, { input: "/v/clip.mp4", model: "realesr-animevideov3", gpu: 1 }, "silent preview");
    await put.close();
  });

  it("shows an unreadable video without image and still tries the preview", async () => {
    const put = await env.open({ answers: { ...READY, cmd_video_preview: { err: "ffprobe 失败" } } });
    await put.emit("shell://drag-drop", { paths: ["/v/notes.txt"] });
    assert.equal(await put.text("resIn"), "无法读取视频信息");
    const c = await card(put);
    assert.equal(c.imgSrc, null);
    assert.deepEqual(await hidden(put, ["compare", "stageTools"]), []);
    assert.equal((await put.calls("cmd_preview_upscaled")).length, 1);
    assert.equal(await put.text("outInfo"), "选择视频后显示");
    await put.close();
  });

  it("asks for no preview before the model list has arrived", async () => {
    const put = await env.open({ answers: { cmd_list_gpus: READY.cmd_list_gpus, cmd_video_preview: { ok: INFO_1080 } } });
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    assert.equal((await put.calls("cmd_preview_upscaled")).length, 0);
    assert.deepEqual(await put.alerts(), []);
    await put.close();
  });

  it("shows a hostile file name as text", async () => {
    const name = '<img src=x onerror="window.__pwned=1">&amp;.mp4';
    const put = await env.open({ answers: { ...READY, cmd_video_preview: { err: "x" } } });
    await put.emit("shell://drag-drop", { paths: ["/v/" + name] });
    const c = await card(put);
    assert.equal(c.name, name);
    assert.equal(c.imgSrc, null);
    assert.equal(await put.page.evaluate(() => window.__pwned), undefined);
    await put.close();
  });

  const shown = (put) =>
    put.page.evaluate(() => {
      const $ = (i) => document.getElementById(i);
      return {
        resIn: $("resIn").textContent,
        resOut: $("resOut").textContent,
        outInfo: $("outInfo").textContent,
        hint: $("interpHint").textContent,
        before: $("imgBefore").getAttribute("src"),
        after: $("imgAfter").getAttribute("src"),
      };
    });

  it("ignores the information of a replaced video that arrives last", async () => {
    const put = await env.open({ answers: { ...READY, cmd_preview_upscaled: { err: "x" } } });
    await put.emit("shell://drag-drop", { paths: ["/v/a.mp4"] });
    await put.emit("shell://drag-drop", { paths: ["/v/b.mp4"] });
    await put.settle("cmd_video_preview", { ok: INFO_1080 }, { input: "/v/b.mp4" });
    await put.settle("cmd_video_preview", { ok: INFO_720 }, { input: "/v/a.mp4" });
    const c = await card(put);
    assert.deepEqual([c.name, c.imgs, c.imgSrc], ["b.mp4", 1, INFO_1080.thumbnail]);
    assert.deepEqual(await shown(put), {
      resIn: "1920 × 1080 @ 30FPS",
      resOut: "3840 × 2160 @ 30FPS",
      outInfo: "3840 × 2160　H264　30FPS",
      hint: "30FPS → 60FPS,处理时间相应增加。",
      before: INFO_1080.thumbnail,
      after: INFO_1080.thumbnail,
    });
    const previews = await put.calls("cmd_preview_upscaled");
    assert.deepEqual(previews.map((p) => p.args.input), ["/v/b.mp4"], "no second preview from the stale load");
    await put.close();
  });

  it("ignores the information of a removed video", async () => {
    const put = await env.open({ answers: READY });
    await put.emit("shell://drag-drop", { paths: ["/v/a.mp4"] });
    await put.click("#delThumb");
    await put.settle("cmd_video_preview", { ok: INFO_720 });
    assert.equal(await put.text("outInfo"), "选择视频后显示");
    assert.equal(await put.has("dropHint", "hidden"), false);
    assert.deepEqual(await hidden(put, ["compare", "stageTools"]), ["compare", "stageTools"]);
    assert.equal((await put.calls("cmd_preview_upscaled")).length, 0);
    // A scale change afterwards has no video information to show either.
    await put.click('#scaleSeg [data-scale="4"]');
    assert.equal(await put.text("outInfo"), "选择视频后显示");
    await put.close();
  });

  it("shows nothing of the previous video while the next one's information is pending or unreadable", async () => {
    const put = await env.open({ answers: READY });
    await put.emit("shell://drag-drop", { paths: ["/v/a.mp4"] });
    await put.settle("cmd_video_preview", { ok: INFO_1080 });
    await put.settle("cmd_preview_upscaled", { ok: UPSCALED });
    assert.equal(await src(put, "imgAfter"), UPSCALED);
    await put.answer("cmd_preview_upscaled", { err: "引擎失败" });
    const cleared = { resOut: "", outInfo: "选择视频后显示", hint: INTERP_HINT, before: null, after: null };

    await put.emit("shell://drag-drop", { paths: ["/v/b.mp4"] });
    assert.deepEqual(await shown(put), { resIn: "读取中…", ...cleared });
    await put.settle("cmd_video_preview", { err: "ffprobe 失败" });
    assert.deepEqual(await shown(put), { resIn: "无法读取视频信息", ...cleared });
    await put.click('#scaleSeg [data-scale="4"]');
    assert.deepEqual(await shown(put), { resIn: "无法读取视频信息", ...cleared }, "a scale change brings none of it back");
    await put.close();
  });
});

describe("removing", () => {
  it("returns to the empty stage and keeps the play bar disabled", async () => {
    const put = await env.open({ answers: { ...READY, cmd_video_preview: { ok: INFO_1080 }, cmd_preview_upscaled: { ok: UPSCALED } } });
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    await put.click("#delThumb");
    assert.deepEqual(await card(put), { children: 1, empty: "还没有视频,点击左侧「添加视频」", name: null, firstIsImg: null, imgSrc: null, imgs: null, del: null });
    assert.deepEqual(await hidden(put, ["dropHint", "mediaSingle", "compare", "stageTools"]), ["mediaSingle", "compare", "stageTools"]);
    assert.equal(await put.page.evaluate(() => document.getElementById("stageHead").style.visibility), "hidden");
    assert.equal(await put.text("outInfo"), "选择视频后显示");
    assert.equal(await put.text("afterLbl"), "编辑后");
    assert.equal(await put.page.evaluate(() => document.getElementById("video").hasAttribute("src")), false);
    // A new video may be loaded again after that.
    await put.emit("shell://drag-drop", { paths: ["/v/next.mp4"] });
    assert.equal((await card(put)).name, "next.mp4");
    await put.close();
  });
});

describe("upscaled preview", () => {
  async function loaded(answers = {}) {
    const put = await env.open({ answers: { ...READY, cmd_video_preview: { ok: INFO_1080 }, ...answers } });
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    return put;
  }
  const loading = (put) =>
    put.page.evaluate(() => ({
      layer: !document.getElementById("cmpLoading").classList.contains("hidden"),
      btnDisabled: document.getElementById("genPreviewBtn").disabled,
    }));

  it("shows the loading layer while generating, then the upscaled frame", async () => {
    const put = await loaded();
    assert.equal(await put.text("afterLbl"), "生成中…");
    assert.deepEqual(await loading(put), { layer: true, btnDisabled: true });
    await put.settle("cmd_preview_upscaled", { ok: UPSCALED });
    assert.equal(await put.text("afterLbl"), "编辑后 ✓");
    assert.equal(await src(put, "imgAfter"), UPSCALED);
    assert.deepEqual(await loading(put), { layer: false, btnDisabled: false });
    // Another model makes it stale again: the thumbnail comes back.
    await put.page.selectOption("#modelSel", "realesrgan-x4plus");
    assert.equal(await put.text("afterLbl"), "编辑后");
    assert.equal(await src(put, "imgAfter"), INFO_1080.thumbnail);
    await put.close();
  });

  it("reports a failure silently for the automatic preview and with an alert for the button", async () => {
    const put = await loaded({ cmd_preview_upscaled: { err: "引擎失败" } });
    assert.equal(await put.text("afterLbl"), "编辑后(点击重新生成)");
    assert.deepEqual(await put.alerts(), []);
    await put.click("#genPreviewBtn");
    const calls = await put.calls("cmd_preview_upscaled");
    assert.equal(calls.length, 2);
    assert.equal(await put.text("afterLbl"), "编辑后(点击重新生成)");
    assert.deepEqual(await put.alerts(), ["生成预览失败: 引擎失败"]);
    assert.deepEqual(await loading(put), { layer: false, btnDisabled: false });
    await put.close();
  });

  it("asks for a model when none is chosen", async () => {
    const put = await env.open({ answers: { ...READY, cmd_list_models: { ok: [] }, cmd_video_preview: { ok: INFO_1080 } } });
    await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
    await put.click("#genPreviewBtn");
    assert.deepEqual(await put.alerts(), ["请选择模型"]);
    assert.equal((await put.calls("cmd_preview_upscaled")).length, 0);
    await put.close();
  });

  // Another model, GPU or scale marks the preview stale: what was asked for before changes nothing.
  const changes = [
    ["another model", (put) => put.page.selectOption("#modelSel", "realesrgan-x4plus")],
    ["another GPU", (put) => put.page.selectOption("#gpuSel", "0")],
    ["another scale", (put) => put.click('#scaleSeg [data-scale="4"]')],
  ];
  for (const [what, change] of changes) {
    it(`drops a preview asked for before ${what} was chosen, and can ask for the next at once`, async () => {
      const put = await loaded();
      assert.deepEqual(await loading(put), { layer: true, btnDisabled: true });
      await change(put);
      assert.equal(await put.text("afterLbl"), "编辑后");
      assert.deepEqual(await loading(put), { layer: false, btnDisabled: false }, "the stale wait is over");
      await put.settle("cmd_preview_upscaled", { ok: UPSCALED });
      assert.equal(await put.text("afterLbl"), "编辑后");
      assert.equal(await src(put, "imgAfter"), INFO_1080.thumbnail);
      assert.deepEqual(await loading(put), { layer: false, btnDisabled: false });
      assert.equal((await put.calls("cmd_preview_upscaled")).length, 1, "no preview is started by itself");
      await put.close();
    });
  }

  it("applies the preview of the chosen model, whichever reply arrives last", async () => {
    const put = await loaded();
    const other = INFO_720.thumbnail;
    // The old model's reply first: the new model's preview is still being made.
    await put.page.selectOption("#modelSel", "realesrgan-x4plus");
    await put.click("#genPreviewBtn");
    const calls = await put.calls("cmd_preview_upscaled");
    assert.deepEqual(calls.map((c) => c.args.model), ["realesr-animevideov3", "realesrgan-x4plus"]);
    await put.settle("cmd_preview_upscaled", { ok: UPSCALED }, { model: "realesr-animevideov3" });
    assert.equal(await put.text("afterLbl"), "生成中…");
    assert.equal(await src(put, "imgAfter"), INFO_1080.thumbnail);
    assert.deepEqual(await loading(put), { layer: true, btnDisabled: true });
    await put.settle("cmd_preview_upscaled", { ok: other }, { model: "realesrgan-x4plus" });
    assert.equal(await put.text("afterLbl"), "编辑后 ✓");
    assert.equal(await src(put, "imgAfter"), other);

    // The old model's reply last, a failure asked for by the button: no label, image or alert.
    await put.click("#genPreviewBtn");
    await put.page.selectOption("#modelSel", "realesrnet-x4plus");
    await put.click("#genPreviewBtn");
    await put.settle("cmd_preview_upscaled", { ok: UPSCALED }, { model: "realesrnet-x4plus" });
    await put.settle("cmd_preview_upscaled", { err: "引擎失败" }, { model: "realesrgan-x4plus" });
    assert.equal(await put.text("afterLbl"), "编辑后 ✓");
    assert.equal(await src(put, "imgAfter"), UPSCALED);
    assert.deepEqual(await loading(put), { layer: false, btnDisabled: false });
    assert.deepEqual(await put.alerts(), []);
    await put.close();
  });

  it("applies only the preview of the loaded video, whichever reply arrives last", async () => {
    const put = await loaded();
    // The earlier video's reply first: the current preview is still being made.
    await put.emit("shell://drag-drop", { paths: ["/v/clip2.mp4"] });
    await put.settle("cmd_preview_upscaled", { ok: INFO_720.thumbnail }, { input: "/v/clip.mp4" });
    assert.equal(await put.text("afterLbl"), "生成中…");
    assert.deepEqual(await loading(put), { layer: true, btnDisabled: true });
    assert.equal(await src(put, "imgAfter"), INFO_1080.thumbnail);
    await put.settle("cmd_preview_upscaled", { err: "引擎失败" }, { input: "/v/clip2.mp4" });
    assert.equal(await put.text("afterLbl"), "编辑后(点击重新生成)");
    assert.deepEqual(await loading(put), { layer: false, btnDisabled: false });

    // The earlier video's reply last: the current one stays.
    await put.emit("shell://drag-drop", { paths: ["/v/clip3.mp4"] });
    await put.emit("shell://drag-drop", { paths: ["/v/clip4.mp4"] });
    await put.settle("cmd_preview_upscaled", { ok: UPSCALED }, { input: "/v/clip4.mp4" });
    await put.settle("cmd_preview_upscaled", { err: "late" }, { input: "/v/clip3.mp4" });
    assert.equal(await put.text("afterLbl"), "编辑后 ✓");
    assert.equal(await src(put, "imgAfter"), UPSCALED);

    // A removed video's reply.
    await put.emit("shell://drag-drop", { paths: ["/v/clip5.mp4"] });
    await put.click("#delThumb");
    assert.deepEqual(await loading(put), { layer: false, btnDisabled: false });
    await put.settle("cmd_preview_upscaled", { ok: UPSCALED }, { input: "/v/clip5.mp4" });
    assert.equal(await put.text("afterLbl"), "编辑后");
    assert.equal(await src(put, "imgAfter"), null);
    assert.deepEqual(await put.alerts(), []);
    await put.close();
  });
});

