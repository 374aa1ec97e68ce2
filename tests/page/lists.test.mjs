// The model and GPU lists of the side panel and the GPU warning.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, MODELS, GPUS } from "./harness.mjs";

const env = useBrowser();

const options = (put, id) =>
  put.page.evaluate(
    (i) => [...document.getElementById(i).options].map((o) => ({ label: o.textContent, value: o.value, selected: o.selected })),
    id
  );

describe("model list", () => {
  it("lists fast models first, keeps the reply's order otherwise, and selects the first", async () => {
    const put = await env.open({ answers: { cmd_list_models: { ok: MODELS } } });
    assert.deepEqual(await options(put, "modelSel"), [
      { label: "⚡ 动画快速(需下载 1.0MB)", value: "realesr-animevideov3", selected: true },
      { label: "⚡ 动画快速 2x(✓已下载)", value: "realesr-animevideov3-x2", selected: false },
      { label: "◆ 通用增强(需下载 1024KB)", value: "realesrgan-x4plus", selected: false },
      { label: "◆ 写实降噪(需下载 0KB)", value: "realesrnet-x4plus", selected: false },
    ]);
    await put.close();
  });

  it("keeps the reply's order when no model is fast", async () => {
    const deep = MODELS.filter((m) => !m.name.startsWith("realesr-animevideov3"));
    const put = await env.open({ answers: { cmd_list_models: { ok: deep } } });
    const opts = await options(put, "modelSel");
    assert.deepEqual(opts.map((o) => o.value), ["realesrgan-x4plus", "realesrnet-x4plus"]);
    assert.equal(opts[0].selected, true);
    await put.close();
  });

  const failures = [
    { what: "a rejected request", answer: { err: "网络错误" }, label: "模型列表加载失败(检查网络)" },
    { what: "an empty reply", answer: { ok: [] }, label: "未获取到模型" },
  ];
  for (const c of failures) {
    it(`shows a single empty-valued option for ${c.what}`, async () => {
      const put = await env.open({ answers: { cmd_list_models: c.answer } });
      assert.deepEqual(await options(put, "modelSel"), [{ label: c.label, value: "", selected: true }]);
      await put.close();
    });
  }

  it("puts a hostile title into the label as text", async () => {
    const title = '<img src=x onerror="window.__pwned=1">';
    const put = await env.open({
      answers: { cmd_list_models: { ok: [{ name: "m<b>", title, scale: 4, total_size: 0, cached: true }] } },
    });
    assert.deepEqual(await options(put, "modelSel"), [{ label: "◆ " + title + "(✓已下载)", value: "m<b>", selected: true }]);
    assert.equal(await put.page.evaluate(() => document.querySelectorAll("#modelSel *:not(option)").length), 0);
    assert.equal(await put.page.evaluate(() => window.__pwned), undefined);
    await put.close();
  });
});

describe("GPU list", () => {
  // The chosen id is what a preview of a loaded video sends as `gpu`.
  async function chosenGpu(put) {
    await put.answer("cmd_video_preview", { err: "x" });
    await put.page.evaluate(() => window.__stub.emit("shell://drag-drop", { paths: ["/v/a.mp4"] }));
    await put.tick();
    const [call] = await put.calls("cmd_preview_upscaled");
    return call.args.gpu;
  }
  const two = GPUS.gpus;
  const fallback = [{ id: -1, name: "Intel(R) UHD Graphics", discrete: false }];
  const cases = [
    { what: "the preferred id", reply: { ...GPUS, preferred: 1 }, id: 1 },
    { what: "the first entry for a null preferred", reply: { ...GPUS, preferred: null }, id: 0 },
    { what: "the first entry without preferred", reply: { gpus: two }, id: 0 },
    { what: "the first entry for an unknown preferred", reply: { ...GPUS, preferred: 7 }, id: 0 },
    { what: "the fallback entry, alone", reply: { gpus: fallback, preferred: -1, fallback: true }, id: -1 },
  ];
  for (const c of cases) {
    it(`selects ${c.what}`, async () => {
      const put = await env.open({ answers: { cmd_list_models: { ok: MODELS }, cmd_list_gpus: { ok: c.reply } } });
      const opts = await options(put, "gpuSel");
      assert.deepEqual(
        opts.map((o) => o.value),
        c.reply.gpus.map((g) => String(g.id))
      );
      assert.equal(opts.find((o) => o.selected).value, String(c.id));
      assert.equal(await put.page.evaluate(() => gpuSel.disabled), c.reply.gpus.length < 2);
      assert.equal(await chosenGpu(put), c.id);
      await put.close();
    });
  }

  it("marks integrated GPUs unless the list is the fallback", async () => {
    let put = await env.open({ answers: { cmd_list_gpus: { ok: GPUS } } });
    assert.deepEqual((await options(put, "gpuSel")).map((o) => o.label), ["Intel UHD 770（核显，较慢）", "NVIDIA RTX 3060"]);
    await put.close();
    put = await env.open({ answers: { cmd_list_gpus: { ok: { ...GPUS, fallback: true } } } });
    assert.deepEqual((await options(put, "gpuSel")).map((o) => o.label), ["Intel UHD 770", "NVIDIA RTX 3060"]);
    await put.close();
  });

  const failures = [
    { what: "a rejected request", answer: { err: "boom" }, label: "默认 GPU" },
    { what: "a reply without entries", answer: { ok: { ...GPUS, gpus: [], missing: ["X"] } }, label: "未检测到显卡" },
  ];
  for (const c of failures) {
    it(`keeps the engine's choice for ${c.what}`, async () => {
      const put = await env.open({ answers: { cmd_list_models: { ok: MODELS }, cmd_list_gpus: c.answer } });
      assert.deepEqual((await options(put, "gpuSel")).map((o) => o.label), [c.label]);
      assert.equal(await put.has("gpuWarn", "show"), false);
      assert.equal(await chosenGpu(put), -1);
      await put.close();
    });
  }

  it("takes a chosen GPU and marks the preview stale", async () => {
    const put = await env.open({ answers: { cmd_list_models: { ok: MODELS }, cmd_list_gpus: { ok: GPUS } } });
    await put.page.evaluate(() => document.getElementById("afterLbl").textContent = "x");
    await put.page.selectOption("#gpuSel", "0");
    assert.equal(await put.text("afterLbl"), "编辑后");
    assert.equal(await chosenGpu(put), 0);
    await put.close();
  });
});

describe("GPU warning", () => {
  const para = (cause) =>
    "检测到 RTX 4090、Arc A770 无法使用，当前只能用核显处理，速度会慢十几倍。" + cause + "请按下面任一步处理：";
  const cases = [
    { what: "no name lacks a driver", noDriver: ["Other"], cause: "软件已尝试自动修复但未成功。" },
    {
      what: "a missing name lacks a driver",
      noDriver: ["Arc A770"],
      cause: "显卡驱动里缺少 Vulkan 组件，软件已尝试自动修复但没找到驱动文件。",
    },
  ];
  for (const c of cases) {
    it(`explains the failed repair when ${c.what}`, async () => {
      const reply = { ...GPUS, missing: ["RTX 4090", "Arc A770"], no_driver: c.noDriver };
      const put = await env.open({ answers: { cmd_list_gpus: { ok: reply } } });
      assert.equal(await put.has("gpuWarn", "show"), true);
      const warn = await put.page.evaluate(() => {
        const w = document.getElementById("gpuWarn");
        return {
          para: w.querySelector("p").textContent,
          bold: w.querySelector("p b").textContent,
          items: [...w.querySelectorAll("ol > li")].map((li) => li.textContent),
          code: w.querySelector("code").textContent,
          shown: getComputedStyle(w).display,
        };
      });
      assert.equal(warn.para, para(c.cause));
      assert.equal(warn.bold, "检测到 RTX 4090、Arc A770 无法使用");
      assert.deepEqual(warn.items, [
        "去显卡官网下载完整版驱动重装，安装时选「自定义」→ 勾选「执行清洁安装」 —— 最有效",
        "Windows 设置 → 系统 → 屏幕 → 显示卡 → 浏览，选中软件安装目录 bin\\realesrgan-ncnn-vulkan.exe，设为「高性能」",
        "NVIDIA 控制面板 → 管理 3D 设置 → 程序设置，为上面那个 exe 指定独显",
      ]);
      assert.equal(warn.code, "bin\\realesrgan-ncnn-vulkan.exe");
      assert.equal(warn.shown, "block");
      await put.close();
    });
  }

  it("is not displayed when nothing is missing", async () => {
    const put = await env.open({ answers: { cmd_list_gpus: { ok: GPUS } } });
    assert.equal(await put.has("gpuWarn", "show"), false);
    assert.equal(await put.page.evaluate(() => getComputedStyle(gpuWarn).display), "none");
    assert.equal(await put.text("gpuWarn"), "");
    await put.close();
  });

  it("shows a hostile GPU name as text in the list and in the warning", async () => {
    const evil = '<img src=x onerror="window.__pwned=1">&amp;"';
    const reply = {
      gpus: [{ id: 0, name: evil, discrete: true }, GPUS.gpus[0]],
      preferred: 0,
      missing: [evil],
      no_driver: [evil],
      fallback: false,
    };
    const put = await env.open({ answers: { cmd_list_gpus: { ok: reply } } });
    assert.equal((await options(put, "gpuSel"))[0].label, evil);
    const warn = await put.page.evaluate(() => ({
      bold: gpuWarn.querySelector("b").textContent,
      imgs: document.querySelectorAll("img:not([id])").length,
    }));
    assert.equal(warn.bold, "检测到 " + evil + " 无法使用");
    assert.equal(warn.imgs, 0);
    assert.equal(await put.page.evaluate(() => window.__pwned), undefined);
    await put.close();
  });
});
