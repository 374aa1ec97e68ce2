// The run: its checks, the output path, the upscale call, the progress ring and what follows.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, READY, INFO_1080, MODELS } from "./harness.mjs";

const env = useBrowser();
const CIRC = 351.9;
// An upscaled frame other than the thumbnail.
const UPSCALED = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

async function withVideo(path, answers = {}, opts = {}) {
  const put = await env.open({
    answers: { ...READY, cmd_video_preview: { ok: INFO_1080 }, cmd_preview_upscaled: { ok: INFO_1080.thumbnail }, ...answers },
    ...opts,
  });
  await put.emit("shell://drag-drop", { paths: [path] });
  return put;
}
const ring = (put) =>
  put.page.evaluate(() => ({
    pct: document.getElementById("progPct").textContent,
    offset: Number(document.getElementById("progCircle").getAttribute("stroke-dashoffset")),
    msg: document.getElementById("progMsg").textContent,
    cls: document.getElementById("progMsg").className,
    overlay: !document.getElementById("progOverlay").classList.contains("hidden"),
  }));
const runDisabled = (put) => put.page.evaluate(() => document.getElementById("runBtn").disabled);

describe("run checks", () => {
  const cases = [
    { what: "without a video", video: false, clicks: [], alert: "请先添加视频文件" },
    {
      what: "with every module off",
      video: true,
      clicks: ["#modUpscale .chk"],
      alert: "请至少开启一个处理模块(超分辨率 / 插帧 / 稳定)",
    },
    {
      what: "with super-resolution on and no model",
      video: true,
      answers: { cmd_list_models: { err: "offline" } },
      clicks: [],
      alert: "请选择放大模型",
    },
  ];
  for (const c of cases) {
    it(`stops ${c.what}`, async () => {
      const put = c.video
        ? await withVideo("/v/clip.mp4", c.answers)
        : await env.open({ answers: { ...READY, ...c.answers } });
      for (const sel of c.clicks) await put.click(sel);
      await put.click("#runBtn");
      assert.deepEqual(await put.alerts(), [c.alert]);
      assert.equal((await put.calls("dialog.save")).length, 0);
      assert.equal((await ring(put)).overlay, false);
      await put.close();
    });
  }
});

describe("default output path", () => {
  const upOff = "#modUpscale .chk";
  const interpOn = "#modInterp .chk";
  const stabOn = "#modStab .chk";
  const cases = [
    { src: "D:\\v\\clip.mp4", clicks: [], out: "D:\\v\\clip_2x_hd.mp4" },
    {
      src: "D:\\v\\clip.mp4",
      clicks: [upOff, interpOn, '#interpSeg [data-interp="4"]', stabOn],
      out: "D:\\v\\clip_4xFPS_稳定_hd.mp4",
    },
    {
      src: "D:\\v\\clip.mp4",
      clicks: ['#scaleSeg [data-scale="3"]', interpOn, stabOn],
      out: "D:\\v\\clip_3x_2xFPS_稳定_hd.mp4",
    },
    { src: "D:\\v\\clip.tar.mp4", clicks: [], out: "D:\\v\\clip.tar_2x_hd.mp4" },
    { src: "D:\\v\\clip.mp4", clicks: [upOff, stabOn], out: "D:\\v\\clip_稳定_hd.mp4" },
    // Without an extension the marks go after the whole name: the source is never the default.
    { src: "D:\\my.videos\\clip", clicks: [], out: "D:\\my.videos\\clip_2x_hd.mp4" },
    { src: "/home/u/clip", clicks: [], out: "/home/u/clip_2x_hd.mp4" },
    { src: "/home/u/clip.", clicks: [], out: "/home/u/clip._2x_hd.mp4" },
    { src: "/home/u.v/a/clip.mkv", clicks: ['#scaleSeg [data-scale="4"]'], out: "/home/u.v/a/clip_4x_hd.mp4" },
  ];
  for (const c of cases) {
    it(`offers ${c.out} for ${c.src}`, async () => {
      const put = await withVideo(c.src, { "dialog.save": { ok: null } });
      for (const sel of c.clicks) await put.click(sel);
      await put.click("#runBtn");
      const [save] = await put.calls("dialog.save");
      assert.deepEqual(save.args, { defaultPath: c.out, filters: [{ name: "MP4 视频", extensions: ["mp4"] }] });
      // Cancelled: nothing has changed.
      assert.equal((await put.calls("cmd_upscale")).length, 0);
      assert.equal((await ring(put)).overlay, false);
      assert.equal(await runDisabled(put), false);
      await put.close();
    });
  }
});

describe("the upscale call", () => {
  it("sends the choices, taking scale before and strength and GPU after the dialog", async () => {
    const put = await withVideo("/v/clip.mp4");
    await put.click("#modInterp .chk");
    await put.click('#scaleSeg [data-scale="4"]');
    await put.page.selectOption("#modelSel", "realesrgan-x4plus");
    await put.click("#runBtn");
    // While the dialog is open the user changes the scale, the strength and the GPU.
    await put.click('#scaleSeg [data-scale="2"]');
    await put.click("#modStab .title");
    await put.page.selectOption("#smoothSel", "60");
    await put.page.selectOption("#gpuSel", "0");
    await put.settle("dialog.save", { ok: "/out/clip_4x_2xFPS_hd.mp4" });
    const [call] = await put.calls("cmd_upscale");
    assert.deepEqual(call.args, {
      input: "/v/clip.mp4",
      output: "/out/clip_4x_2xFPS_hd.mp4",
      scale: 4,
      model: "realesrgan-x4plus",
      interp: 2,
      stabilize: false,
      smooth: 60,
      gpu: 0,
      gpuName: "Intel UHD 770",
    });
    await put.close();
  });

  it("sends scale 1 and the model shown when only stabilisation is on", async () => {
    const put = await withVideo("/v/clip.mp4", { "dialog.save": { ok: "/out/a.mp4" }, cmd_list_gpus: { err: "x" } });
    await put.click("#modUpscale .chk");
    await put.click("#modStab .chk");
    await put.click("#runBtn");
    const [call] = await put.calls("cmd_upscale");
    assert.deepEqual(call.args, {
      input: "/v/clip.mp4",
      output: "/out/a.mp4",
      scale: 1,
      model: "realesr-animevideov3",
      interp: 1,
      stabilize: true,
      smooth: 30,
      gpu: -1,
      gpuName: "",
    });
    await put.close();
  });
});

describe("progress ring", () => {
  async function running() {
    const put = await withVideo("/v/clip.mp4", { "dialog.save": { ok: "/out/a.mp4" } });
    await put.page.evaluate(() => (document.getElementById("runReport").textContent = "old"));
    await put.click("#runBtn");
    return put;
  }

  it("starts at 0 % while RUN is disabled", async () => {
    const put = await running();
    assert.deepEqual(await ring(put), { pct: "0%", offset: CIRC, msg: "准备中…", cls: "prog-msg", overlay: true });
    assert.equal(await runDisabled(put), true);
    assert.equal(await put.has("runReport", "hidden"), true);
    await put.close();
  });

  const events = [
    { name: "upscale-progress", payload: { stage: "upscale", percent: 37.5, message: "AI放大 3/8" }, pct: "38%", frac: 0.375, msg: "AI放大 3/8", err: false },
    { name: "upscale-progress", payload: { stage: "extract", percent: null, message: "拆帧" }, pct: "0%", frac: 0, msg: "拆帧", err: false },
    { name: "upscale-progress", payload: { stage: "error", percent: 0, message: "ffmpeg 失败" }, pct: "0%", frac: 0, msg: "ffmpeg 失败", err: true },
    { name: "upscale-progress", payload: { stage: "merge", percent: 100.4, message: "<b>合成</b>" }, pct: "100%", frac: 1.004, msg: "<b>合成</b>", err: false },
    { name: "model-download", payload: { model: "m", percent: 62.4, message: "下载 2/3", done: false, error: false }, pct: "62%", frac: 0.624, msg: "📥 模型:下载 2/3", err: false },
    { name: "model-download", payload: { model: "m", percent: 10, message: "校验失败", done: false, error: true }, pct: "10%", frac: 0.1, msg: "📥 模型:校验失败", err: true },
  ];
  for (const e of events) {
    it(`shows ${e.name} at ${e.payload.percent} (${e.payload.stage ?? (e.payload.error ? "error" : "ok")})`, async () => {
      const put = await running();
      await put.emit(e.name, e.payload);
      const r = await ring(put);
      assert.equal(r.pct, e.pct);
      assert.ok(Math.abs(r.offset - CIRC * (1 - e.frac)) < 1e-6, `offset ${r.offset}`);
      assert.equal(r.msg, e.msg);
      assert.equal(r.cls, e.err ? "prog-msg err" : "prog-msg");
      await put.close();
    });
  }

  it("moves the hidden ring too, outside a run", async () => {
    const put = await env.open({ answers: READY });
    await put.emit("model-download", { model: "m", percent: 50, message: "x", done: false, error: false });
    const r = await ring(put);
    assert.equal(r.overlay, false);
    assert.equal(r.pct, "50%");
    await put.close();
  });
});

describe("run end", () => {
  async function running() {
    const put = await withVideo("/v/clip.mp4", { "dialog.save": { ok: "/out/a<b>.mp4" } }, { clock: true });
    await put.page.clock.pauseAt(Date.now() + 60_000);
    await put.page.selectOption("#modelSel", "realesrgan-x4plus");
    await put.click("#runBtn");
    return put;
  }

  it("shows the timing report, reloads the models and hides the ring 2500 ms later", async () => {
    const put = await running();
    await put.emit("upscale-progress", { stage: "done", percent: 100, message: "完成! 总耗时 <12> 秒" });
    await put.settle("cmd_upscale", { ok: null });
    assert.deepEqual(await ring(put), {
      pct: "100%", offset: 0, msg: "✅ 完成!已保存到 /out/a<b>.mp4", cls: "prog-msg", overlay: true,
    });
    assert.equal(await runDisabled(put), false, "RUN is enabled at once");
    assert.equal(await put.text("runReport"), "完成! 总耗时 12 秒");
    assert.equal(await put.has("runReport", "hidden"), false);
    assert.equal((await put.calls("cmd_list_models")).length, 2);
    assert.equal(await put.page.evaluate(() => document.getElementById("modelSel").value), "realesrgan-x4plus", "the chosen model stays");

    await put.page.clock.runFor(2499);
    assert.equal((await ring(put)).overlay, true);
    await put.page.clock.runFor(1);
    assert.equal((await ring(put)).overlay, false);
    assert.equal(await put.has("runReport", "hidden"), false, "the report stays");
    await put.close();
  });

  it("falls back to the saved path without a report", async () => {
    const put = await running();
    await put.settle("cmd_upscale", { ok: null });
    assert.equal(await put.text("runReport"), "✅ 已保存到:/out/ab.mp4");
    await put.close();
  });

  it("shows the error in red and hides the ring 4000 ms later", async () => {
    const put = await running();
    await put.emit("upscale-progress", { stage: "done", percent: 100, message: "stale" });
    await put.settle("cmd_upscale", { err: "磁盘已满" });
    assert.deepEqual(await ring(put), { pct: "0%", offset: CIRC, msg: "❌ 磁盘已满", cls: "prog-msg err", overlay: true });
    assert.equal(await runDisabled(put), false);
    assert.equal((await put.calls("cmd_list_models")).length, 1);
    await put.page.clock.runFor(3999);
    assert.equal((await ring(put)).overlay, true);
    await put.page.clock.runFor(1);
    assert.equal((await ring(put)).overlay, false);
    // The error stays in the run report, in red, once the ring is gone.
    assert.equal(await put.has("runReport", "hidden"), false);
    assert.equal(await put.text("runReport"), "❌ 磁盘已满");
    assert.equal(await put.has("runReport", "err"), true);
    await put.close();
  });

  const report = (put) =>
    put.page.evaluate(() => {
      const r = document.getElementById("runReport");
      const cs = getComputedStyle(r);
      return {
        shown: !r.classList.contains("hidden"),
        text: r.textContent,
        elements: r.children.length,
        color: cs.color,
        wraps: cs.overflowWrap,
        scrolls: cs.overflowY === "auto" && r.scrollHeight > r.clientHeight,
      };
    });

  it("shows a long error with markup in it as text in the report, which the next run hides", async () => {
    const error = '<img src=x onerror="window.__pwned=1">放大失败(模型 realesrgan-x4plus @4x):' + "vkCreateInstance failed -9 / ".repeat(18).slice(-500);
    const put = await running();
    await put.settle("cmd_upscale", { err: error });
    assert.deepEqual(await report(put), {
      shown: true, text: "❌ " + error, elements: 0, color: "rgb(248, 81, 73)", wraps: "anywhere", scrolls: true,
    });
    assert.equal(await put.text("runReport"), await put.text("progMsg"), "the ring's text");
    assert.equal(await put.page.evaluate(() => window.__pwned), undefined);

    await put.click("#runBtn");
    assert.equal((await report(put)).shown, false, "a new run hides it");
    await put.settle("cmd_upscale", { ok: null });
    const ok = await report(put);
    assert.deepEqual([ok.shown, ok.text, ok.color], [true, "✅ 已保存到:/out/ab.mp4", "rgb(126, 224, 140)"], "a success looks green again");
    await put.close();
  });

  const selected = (put) =>
    put.page.evaluate(() => {
      const sel = document.getElementById("modelSel");
      return { value: sel.value, label: sel.selectedOptions[0]?.textContent ?? null, options: sel.options.length };
    });

  // A run with realesrgan-x4plus, whose preview was made before the run.
  async function previewedRun() {
    const put = await withVideo("/v/clip.mp4", { "dialog.save": { ok: "/out/a.mp4" }, cmd_preview_upscaled: { ok: UPSCALED } });
    await put.page.selectOption("#modelSel", "realesrgan-x4plus");
    await put.click("#genPreviewBtn");
    assert.equal(await put.text("afterLbl"), "编辑后 ✓");
    await put.click("#runBtn");
    return put;
  }

  it("keeps the chosen model after a run, marked downloaded, for the preview and the next run", async () => {
    const put = await previewedRun();
    await put.answer("cmd_list_models", { ok: MODELS.map((m) => (m.name === "realesrgan-x4plus" ? { ...m, cached: true } : m)) });
    await put.settle("cmd_upscale", { ok: null });
    assert.equal((await put.calls("cmd_list_models")).length, 2);
    assert.deepEqual(await selected(put), { value: "realesrgan-x4plus", label: "◆ 通用增强(✓已下载)", options: 4 });
    assert.equal(await put.text("afterLbl"), "编辑后 ✓");
    assert.equal(await put.page.evaluate(() => document.getElementById("imgAfter").getAttribute("src")), UPSCALED);
    await put.click("#runBtn");
    assert.equal((await put.calls("cmd_upscale"))[1].args.model, "realesrgan-x4plus");
    await put.close();
  });

  const rebuilds = [
    {
      what: "the chosen model is no longer listed",
      answer: { ok: MODELS.filter((m) => m.name !== "realesrgan-x4plus") },
      selected: { value: MODELS[1].name, label: "⚡ 动画快速(需下载 1.0MB)", options: 3 },
    },
    { what: "the rebuilt list is empty", answer: { ok: [] }, selected: { value: "", label: "未获取到模型", options: 1 } },
    {
      what: "the rebuilt list fails",
      answer: { err: "网络错误" },
      selected: { value: "", label: "模型列表加载失败(检查网络)", options: 1 },
    },
  ];
  for (const c of rebuilds) {
    it(`marks the preview stale when ${c.what} after a run`, async () => {
      const put = await previewedRun();
      await put.answer("cmd_list_models", c.answer);
      await put.settle("cmd_upscale", { ok: null });
      assert.deepEqual(await selected(put), c.selected);
      assert.equal(await put.text("afterLbl"), "编辑后");
      assert.equal(await put.page.evaluate(() => document.getElementById("imgAfter").getAttribute("src")), INFO_1080.thumbnail);
      await put.close();
    });
  }

  for (const [end, delay] of [[{ ok: null }, 2500], [{ err: "磁盘已满" }, 4000]]) {
    it(`keeps the next run's ring when it starts within the ${delay} ms of the last one`, async () => {
      const put = await running();
      await put.settle("cmd_upscale", end);
      await put.page.clock.runFor(delay - 500);
      await put.click("#runBtn");
      await put.page.clock.runFor(1000);
      assert.deepEqual(await ring(put), { pct: "0%", offset: CIRC, msg: "准备中…", cls: "prog-msg", overlay: true });
      // The retry's own end still hides its ring on time.
      await put.settle("cmd_upscale", end);
      await put.page.clock.runFor(delay - 1);
      assert.equal((await ring(put)).overlay, true);
      await put.page.clock.runFor(1);
      assert.equal((await ring(put)).overlay, false);
      await put.close();
    });
  }

  // The ways in which the run's video stops being the one on screen (loaded again, it is a new
  // load), and the two ends of a run: a report goes with the video that it was run on.
  const videoChanges = [
    { what: "another video is loaded", act: (put) => put.emit("shell://drag-drop", { paths: ["/v/other.mp4"] }) },
    { what: "the same video is loaded again", act: (put) => put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] }) },
    { what: "the video is removed", act: (put) => put.click("#delThumb") },
  ];
  const runEnds = [
    { what: "fails", end: { err: "视频合成失败" }, ring: "❌ 视频合成失败", report: "❌ 视频合成失败" },
    { what: "succeeds", end: { ok: null }, ring: "✅ 完成!已保存到 /out/a<b>.mp4", report: "✅ 已保存到:/out/ab.mp4" },
  ];
  for (const c of videoChanges) {
    for (const e of runEnds) {
      it(`takes the report of a run that ${e.what} away when ${c.what}`, async () => {
        const put = await running();
        await put.settle("cmd_upscale", e.end);
        assert.equal(await put.text("runReport"), e.report);
        assert.equal(await put.has("runReport", "hidden"), false);
        await c.act(put);
        assert.equal(await put.has("runReport", "hidden"), true);
        assert.equal(await put.has("runReport", "err"), false);
        assert.equal(await put.text("runReport"), "");
        await put.close();
      });

      it(`shows no report for a run that ${e.what} after ${c.what}`, async () => {
        const put = await running();
        await c.act(put);
        await put.settle("cmd_upscale", e.end);
        assert.equal((await ring(put)).msg, e.ring, "the ring still tells");
        assert.equal(await put.has("runReport", "hidden"), true);
        await put.close();
      });
    }
  }

  it("clears the last report when the next run starts", async () => {
    const put = await running();
    await put.emit("upscale-progress", { stage: "done", percent: 100, message: "第一次" });
    await put.settle("cmd_upscale", { ok: null });
    await put.click("#runBtn");
    assert.equal(await put.has("runReport", "hidden"), true);
    await put.settle("cmd_upscale", { ok: null });
    assert.equal(await put.text("runReport"), "✅ 已保存到:/out/ab.mp4");
    await put.close();
  });
});
