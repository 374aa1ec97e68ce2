// Module switches, option groups, the output line and the views.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, READY, INFO_1080 } from "./harness.mjs";

const env = useBrowser();

const modState = (put, id) =>
  put.page.evaluate((i) => {
    const c = document.getElementById(i).classList;
    return { on: c.contains("on"), open: c.contains("open") };
  }, id);

async function withVideo(info = INFO_1080) {
  const put = await env.open({
    answers: { ...READY, cmd_video_preview: { ok: info }, cmd_preview_upscaled: { ok: info.thumbnail } },
  });
  await put.emit("shell://drag-drop", { paths: ["/v/clip.mp4"] });
  return put;
}

describe("module heads", () => {
  it("switches with the check box and opens or closes with the rest of the head", async () => {
    const put = await env.open({ answers: READY });
    await put.click("#modInterp .chk");
    assert.deepEqual(await modState(put, "modInterp"), { on: true, open: true });
    await put.click("#modInterp .chk");
    assert.deepEqual(await modState(put, "modInterp"), { on: false, open: true }, "off leaves it open");
    await put.click("#modStab .title");
    assert.deepEqual(await modState(put, "modStab"), { on: false, open: true }, "title opens without switching on");
    await put.click("#modStab .title");
    assert.deepEqual(await modState(put, "modStab"), { on: false, open: false });
    await put.click("#modUpscale .title");
    assert.deepEqual(await modState(put, "modUpscale"), { on: true, open: false });
    await put.click("#modUpscale .chk");
    await put.click("#modUpscale .chk");
    assert.deepEqual(await modState(put, "modUpscale"), { on: true, open: true }, "switching on always opens");
    await put.close();
  });

  it("shows the on look: badge and tick visible, body height follows open", async () => {
    const put = await env.open({ answers: READY });
    const look = (id) =>
      put.page.evaluate((i) => {
        const m = document.getElementById(i);
        return {
          badge: getComputedStyle(m.querySelector(".badge-on")).visibility,
          tick: getComputedStyle(m.querySelector(".chk .ic")).visibility,
          bodyMax: getComputedStyle(m.querySelector(".module-body")).maxHeight,
        };
      }, id);
    assert.deepEqual(await look("modUpscale"), { badge: "visible", tick: "visible", bodyMax: "460px" });
    assert.deepEqual(await look("modInterp"), { badge: "hidden", tick: "hidden", bodyMax: "0px" });
    await put.close();
  });
});

describe("output line", () => {
  // Each step is a click; the expectations hold for a 1920 x 1080 source.
  const cases = [
    {
      what: "super-resolution at 2x only",
      clicks: [],
      outInfo: "3840 × 2160　H264　30FPS",
      resOut: "3840 × 2160 @ 30FPS",
      hint: "30FPS → 60FPS,处理时间相应增加。",
    },
    {
      what: "interpolation at 4x with stabilisation, super-resolution off",
      clicks: ["#modUpscale .chk", "#modInterp .chk", '#interpSeg [data-interp="4"]', "#modStab .chk"],
      outInfo: "1920 × 1080　H264　120FPS　防抖 · 插帧4×",
      resOut: "1920 × 1080 @ 120FPS",
      hint: "30FPS → 120FPS,处理时间相应增加。",
    },
    {
      what: "super-resolution at 3x with interpolation at 2x",
      clicks: ['#scaleSeg [data-scale="3"]', "#modInterp .chk"],
      outInfo: "5760 × 3240　H264　60FPS　插帧2×",
      resOut: "5760 × 3240 @ 60FPS",
      hint: "30FPS → 60FPS,处理时间相应增加。",
    },
    {
      what: "a 4x interpolation chosen while interpolation is off",
      clicks: ["#modInterp .title", '#interpSeg [data-interp="4"]'],
      outInfo: "3840 × 2160　H264　30FPS",
      resOut: "3840 × 2160 @ 30FPS",
      hint: "30FPS → 120FPS,处理时间相应增加。",
    },
  ];
  for (const c of cases) {
    it(`reads right for ${c.what}`, async () => {
      const put = await withVideo();
      for (const sel of c.clicks) await put.click(sel);
      assert.equal(await put.text("outInfo"), c.outInfo);
      assert.equal(await put.text("resOut"), c.resOut);
      assert.equal(await put.text("interpHint"), c.hint);
      await put.close();
    });
  }

  it("rounds the frame rate and quotes the fps text as received", async () => {
    const put = await withVideo({ ...INFO_1080, width: 640, height: 360, fps: "29.97" });
    await put.click("#modInterp .chk");
    assert.equal(await put.text("outInfo"), "1280 × 720　H264　60FPS　插帧2×");
    assert.equal(await put.text("interpHint"), "29.97FPS → 60FPS,处理时间相应增加。");
    await put.close();
  });

  it("waits for a video, keeping the hint's own text", async () => {
    const put = await env.open({ answers: READY });
    await put.click("#modInterp .chk");
    await put.click('#interpSeg [data-interp="4"]');
    await put.click("#modStab .chk");
    assert.equal(await put.text("outInfo"), "选择视频后显示");
    assert.equal(await put.text("interpHint"), "开启后导出帧率会翻倍,处理时间相应增加。");
    await put.close();
  });

  it("keeps one option of a group chosen", async () => {
    const put = await withVideo();
    assert.equal(await put.text("afterLbl"), "编辑后 ✓");
    await put.click('#scaleSeg [data-scale="4"]');
    const chosen = await put.page.evaluate(() => [...document.querySelectorAll("#scaleSeg .opt.on")].map((o) => o.dataset.scale));
    assert.deepEqual(chosen, ["4"]);
    assert.equal(await put.text("afterLbl"), "编辑后", "a new scale marks the preview stale");
    await put.close();
  });
});

describe("views", () => {
  const shown = (put) =>
    put.page.evaluate(() =>
      ["mediaSingle", "compare", "stageTools"].filter((id) => !document.getElementById(id).classList.contains("hidden"))
    );

  it("does nothing before a video is loaded", async () => {
    const put = await env.open({ answers: READY });
    // The head is invisible then, so the click is dispatched, not made with the pointer.
    await put.page.dispatchEvent('#viewToggle [data-view="single"]', "click");
    await put.tick();
    assert.deepEqual(await shown(put), []);
    assert.equal(await put.has("dropHint", "hidden"), false);
    await put.close();
  });

  it("switches between the single and the compare view of a loaded video", async () => {
    const put = await withVideo();
    assert.deepEqual(await shown(put), ["compare", "stageTools"]);
    await put.click('#viewToggle [data-view="single"]');
    assert.deepEqual(await shown(put), ["mediaSingle"]);
    const on = await put.page.evaluate(() => [...document.querySelectorAll("#viewToggle .on")].map((b) => b.dataset.view));
    assert.deepEqual(on, ["single"]);
    await put.click('#viewToggle [data-view="compare"]');
    assert.deepEqual(await shown(put), ["compare", "stageTools"]);
    await put.close();
  });
});

describe("divider", () => {
  it("follows a drag, stops at 2 % and 98 %, and stays after release", async () => {
    const put = await withVideo();
    const box = await put.page.locator("#compare").boundingBox();
    const split = () => put.page.evaluate(() => document.getElementById("compare").style.getPropertyValue("--split"));
    const disc = await put.page.locator("#divider").boundingBox();
    const y = box.y + box.height / 2;
    await put.page.mouse.move(disc.x + 1, y);
    await put.page.mouse.down();
    await put.page.mouse.move(box.x - 50, y);
    assert.equal(await split(), "2%");
    await put.page.mouse.move(box.x + box.width + 50, y);
    assert.equal(await split(), "98%");
    const x = box.x + box.width * 0.3;
    await put.page.mouse.move(x, y);
    const p = parseFloat(await split());
    assert.ok(Math.abs(p - 30) < 0.5, `split ${p} near 30`);
    await put.page.mouse.up();
    await put.page.mouse.move(box.x + 10, y);
    assert.equal(parseFloat(await split()), p, "no drag after release");
    // The after layer's clip and the line's left edge read the same percentage.
    const geo = await put.page.evaluate(() => ({
      left: document.getElementById("divider").getBoundingClientRect().left - compare.getBoundingClientRect().left,
      width: compare.getBoundingClientRect().width,
      clip: getComputedStyle(document.getElementById("afterLayer")).clipPath,
    }));
    assert.ok(Math.abs(geo.left - (geo.width * p) / 100) < 1.5);
    assert.match(geo.clip, /^inset\(0(px)? 0(px)? 0(px)? /);
    await put.close();
  });

  const split = (put) => put.page.evaluate(() => document.getElementById("compare").style.getPropertyValue("--split"));
  async function onDivider(put) {
    const box = await put.page.locator("#compare").boundingBox();
    const disc = await put.page.locator("#divider").boundingBox();
    const y = box.y + box.height / 2;
    await put.page.mouse.move(disc.x + 1, y);
    return { box, y };
  }

  for (const button of ["right", "middle"]) {
    it(`starts no drag on the ${button} button`, async () => {
      const put = await withVideo();
      const { box, y } = await onDivider(put);
      const before = await split(put);
      await put.page.mouse.down({ button });
      await put.page.mouse.move(box.x + box.width * 0.2, y);
      assert.equal(await split(put), before, "the split is untouched");
      await put.page.mouse.up({ button });
      await put.close();
    });
  }

  it("ends a drag at a move with no button held, whose release the page never saw", async () => {
    const put = await withVideo();
    const { box, y } = await onDivider(put);
    await put.page.mouse.down();
    await put.page.mouse.move(box.x + box.width * 0.3, y);
    const p = parseFloat(await split(put));
    assert.ok(Math.abs(p - 30) < 0.5, `split ${p} near 30`);
    // The button was let go outside the window (or over a menu): the next moves carry no button.
    const move = (x, buttons) =>
      put.page.evaluate(
        ([cx, cy, b]) => window.dispatchEvent(new MouseEvent("mousemove", { clientX: cx, clientY: cy, buttons: b, bubbles: true })),
        [x, y, buttons]
      );
    await move(box.x + box.width * 0.8, 0);
    assert.equal(parseFloat(await split(put)), p, "a move without the button does not drag");
    await move(box.x + box.width * 0.6, 1);
    assert.equal(parseFloat(await split(put)), p, "the drag has ended");
    await put.page.mouse.up();
    await put.close();
  });
});
