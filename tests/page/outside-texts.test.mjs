// Texts from outside the program (GPU and model names, file names and paths, errors, reports)
// stay inside their boxes at the default and at the smallest window size: each wraps or ends in
// an ellipsis, and none widens the side panel into a sideways scroll bar. The same check runs in
// the real window (tests/gui/test_real_page.py), where WebKitGTK showed faults that Chromium does not.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { useBrowser, INFO_1080 } from "./harness.mjs";

const env = useBrowser();

// Names without a break point where one is possible.
const LONG_DEVICE = "NVIDIA_GeForce_RTX_4090_Laptop_GPU_with_Max_Q_Design_Engineering_Sample_0x2717";
const LONG_ADAPTER = "Tesla_V100_SXM2_32GB_PCIe_Passthrough_Virtual_Function_Adapter_Rev_A1_0x1DB5";
const LONG_TITLE = "动漫视频快速修复增强版RealESRGANAnimeVideoV3适合二次元番剧与手绘动画支持二三四倍放大低显存";
const LONG_NAME = "Family_trip_2024_Hangzhou_West_Lake_4K_HDR_Dolby_Vision_master_export_final_cut_v12_reviewed";
const SOURCE = "/home/user/videos/" + LONG_NAME + ".mp4";
const OUTPUT = "/home/user/videos/" + LONG_NAME + "_2x_hd.mp4";
const REPORT =
  "完成! 总耗时 4 秒  ·  拆帧 1s / AI放大 1s (0.04s每帧) / 合成 1s  ·  模型 realesr-animevideov3-x2 @2x · GPU#1 " + LONG_DEVICE;
const ERROR =
  "合成失败: /tmp/quillow-0/work_" + "0123456789abcdef".repeat(8) + "/frames_out/%08d.png: No such file or directory";

const GPUS = {
  gpus: [
    { id: 0, name: "llvmpipe (LLVM 15.0.6, 256 bits)", discrete: false },
    { id: 1, name: LONG_DEVICE, discrete: true },
  ],
  preferred: 1,
  missing: [LONG_ADAPTER],
  repaired: [],
  no_driver: [LONG_ADAPTER],
  fallback: false,
};
const MODELS = [{ name: "realesr-animevideov3", title: LONG_TITLE, scale: 2, total_size: 2048, cached: true }];
const ANSWERS = {
  cmd_list_models: { ok: MODELS },
  cmd_list_gpus: { ok: GPUS },
  cmd_video_preview: { ok: INFO_1080 },
  "dialog.save": { ok: OUTPUT },
};

const SIZES = [
  [900, 640],
  [760, 560],
];
const TEXT_FIT = readFileSync(new URL("./text_fit.js", import.meta.url), "utf8");

// What is wrong with the boxes at the page's present size (empty when nothing is).
const problems = (put, required) => put.page.evaluate(`(${TEXT_FIT})(${JSON.stringify(required)})`);

async function loadedPage() {
  // The clock stands still, so the ring stays up after the run.
  const put = await env.open({ answers: ANSWERS, clock: true });
  await put.emit("shell://drag-drop", { paths: [SOURCE] });
  await put.click("#runBtn");
  return put;
}

async function checkSizes(put, required) {
  for (const [width, height] of SIZES) {
    await put.page.setViewportSize({ width, height });
    assert.deepEqual(await problems(put, required), [], `at ${width}x${height}`);
  }
}

describe("texts from outside", () => {
  it("stay in their boxes after a run that succeeded", async () => {
    const put = await loadedPage();
    await put.emit("upscale-progress", { stage: "done", percent: 100, message: REPORT });
    await put.settle("cmd_upscale", { ok: null });
    const texts = await put.page.evaluate(() =>
      ["gpuSel", "modelSel"].map((id) => document.getElementById(id).selectedOptions[0].text)
    );
    assert.deepEqual(texts, [LONG_DEVICE, "⚡ " + LONG_TITLE + "(✓已下载)"]);
    assert.ok((await put.text("gpuWarn")).includes(LONG_ADAPTER));
    assert.ok((await put.text("progMsg")).includes(OUTPUT));
    assert.equal(await put.text("runReport"), REPORT);
    await checkSizes(put, "all");
    await put.close();
  });

  it("show the chosen GPU and model whole under the pointer, whichever is chosen", async () => {
    const models = [...MODELS, { name: "realesrgan-x4plus", title: "通用增强", scale: 4, total_size: 0, cached: true }];
    const put = await env.open({ answers: { ...ANSWERS, cmd_list_models: { ok: models } } });
    const titles = () => put.page.evaluate(() => ["gpuSel", "modelSel"].map((id) => document.getElementById(id).title));
    assert.deepEqual(await titles(), [LONG_DEVICE, "⚡ " + LONG_TITLE + "(✓已下载)"]);
    await put.page.selectOption("#gpuSel", "0");
    await put.page.selectOption("#modelSel", "realesrgan-x4plus");
    assert.deepEqual(await titles(), ["llvmpipe (LLVM 15.0.6, 256 bits)（核显，较慢）", "◆ 通用增强(✓已下载)"]);
    await put.close();
  });

  it("stay in their boxes after a run that failed", async () => {
    const put = await loadedPage();
    await put.emit("upscale-progress", { stage: "error", percent: 0, message: ERROR });
    await put.settle("cmd_upscale", { err: ERROR });
    assert.ok((await put.text("progMsg")).includes(ERROR));
    await checkSizes(put, "all");
    // Once the ring is gone, the report keeps the failure in its box.
    await put.page.clock.runFor(5000);
    await put.tick();
    assert.equal(await put.text("runReport"), "❌ " + ERROR);
    await checkSizes(put, ["#runReport"]);
    await put.close();
  });
});
