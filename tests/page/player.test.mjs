// The player and its play bar, with real video files served the way the shell serves them.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, makeVideos, READY, INFO_1080 } from "./harness.mjs";

const env = useBrowser();
let media;
before(() => {
  media = makeVideos();
});
after(() => media?.remove());

async function load(path, answers = {}) {
  const put = await env.open({ answers: { ...READY, cmd_video_preview: { ok: INFO_1080 }, cmd_preview_upscaled: { ok: INFO_1080.thumbnail }, ...answers } });
  await put.emit("shell://drag-drop", { paths: [path] });
  await put.waitFor(() => !document.getElementById("playbar").classList.contains("disabled"));
  return put;
}
const playIcon = (put) => put.page.evaluate(() => (document.querySelector("#playBtn rect") ? "pause" : "play"));
const videoTime = (put) => put.page.evaluate(() => document.getElementById("video").currentTime);

describe("play bar", () => {
  it("is disabled until the player has read the video", async () => {
    const put = await env.open({ answers: READY });
    assert.equal(await put.has("playbar", "disabled"), true);
    assert.equal(await put.page.evaluate(() => getComputedStyle(document.getElementById("playbar")).pointerEvents), "none");
    await put.close();
  });

  it("plays a playable video in the single view and pauses it again", async () => {
    const put = await load(media.short);
    assert.equal(await put.text("durTime"), "0:03");
    assert.equal(await playIcon(put), "play");
    await put.click("#playBtn");
    await put.waitFor(() => !document.getElementById("video").paused);
    await put.waitFor(() => !!document.querySelector("#playBtn rect"));
    assert.equal(await put.has("mediaSingle", "hidden"), false, "play switches to the single view");
    assert.equal(await put.has("compare", "hidden"), true);
    assert.deepEqual(
      await put.page.evaluate(() => [...document.querySelectorAll("#viewToggle .on")].map((b) => b.dataset.view)),
      ["single"]
    );
    await put.waitFor(() => document.getElementById("video").currentTime > 0.3);
    await put.click("#playBtn");
    await put.waitFor(() => document.getElementById("video").paused);
    await put.waitFor(() => !document.querySelector("#playBtn rect"));
    assert.equal((await put.calls("cmd_open_file")).length, 0);
    await put.close();
  });

  it("seeks where the seek bar is clicked and shows long times in minutes", async () => {
    const put = await load(media.long);
    assert.equal(await put.text("durTime"), "62:05");
    const bar = await put.page.locator("#seek").boundingBox();
    await put.page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await put.waitFor(() => document.getElementById("curTime").textContent !== "0:00");
    const t = await videoTime(put);
    assert.ok(Math.abs(t - 3725 / 2) < 3725 * 0.01, `seeked to ${t}`);
    const fill = await put.page.evaluate(() => parseFloat(document.getElementById("seekFill").style.width));
    const knob = await put.page.evaluate(() => parseFloat(document.getElementById("seekKnob").style.left));
    assert.ok(Math.abs(fill - 50) < 1 && fill === knob, `fill ${fill}, knob ${knob}`);
    await put.close();
  });

  // fmtT through the player's own clock: whole seconds, fractions dropped, minutes unbounded.
  const times = [
    [65.9, "1:05"],
    [0, "0:00"],
    [59.999, "0:59"],
    [600, "10:00"],
    [3725, "62:05"],
  ];
  it("writes play times as minutes and two-digit seconds", async () => {
    const put = await load(media.long);
    for (const [t, text] of times) {
      await put.page.evaluate((s) => {
        document.getElementById("curTime").textContent = "?";
        document.getElementById("video").currentTime = s;
      }, t);
      await put.waitFor(() => document.getElementById("curTime").textContent !== "?");
      assert.equal(await put.text("curTime"), text, `time ${t}`);
    }
    await put.close();
  });

  it("hands a video the player cannot play to the system", async () => {
    const put = await load(media.junk, { cmd_open_file: { err: "没有关联的应用" } });
    assert.equal(await put.text("durTime"), "点击用系统播放器打开");
    await put.click("#playBtn");
    const [open] = await put.calls("cmd_open_file");
    assert.deepEqual(open.args, { path: media.junk });
    assert.deepEqual(await put.alerts(), ["无法打开: 没有关联的应用"]);
    assert.equal(await put.has("compare", "hidden"), false, "the view stays");
    const bar = await put.page.locator("#seek").boundingBox();
    await put.page.mouse.click(bar.x + bar.width * 0.7, bar.y + bar.height / 2);
    await put.tick();
    assert.equal(await videoTime(put), 0, "seeking does nothing");
    assert.equal(await put.text("curTime"), "0:00");
    await put.close();
  });

  // Loading or emptying the player stops it without a pause event.
  const stops = [
    ["reloaded", (put) => put.emit("shell://drag-drop", { paths: [media.long] })],
    ["replaced", (put) => put.emit("shell://drag-drop", { paths: [media.short] })],
    ["removed", (put) => put.click("#delThumb")],
  ];
  for (const [what, stop] of stops) {
    it(`shows the play icon once a playing video is ${what}`, async () => {
      const put = await load(media.long);
      await put.click("#playBtn");
      await put.waitFor(() => !document.getElementById("video").paused && !!document.querySelector("#playBtn rect"));
      await stop(put);
      assert.equal(await put.page.evaluate(() => document.getElementById("video").paused), true);
      assert.equal(await playIcon(put), "play");
      await put.close();
    });
  }

  it("stays disabled after the video is removed", async () => {
    const put = await load(media.short);
    await put.click("#delThumb");
    assert.equal(await put.has("playbar", "disabled"), true);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await put.has("playbar", "disabled"), true);
    // A player error with no video loaded (a late one of the removed source) changes nothing.
    await put.page.evaluate(() => document.getElementById("video").dispatchEvent(new Event("error")));
    assert.equal(await put.has("playbar", "disabled"), true);
    assert.equal(await put.text("durTime"), "0:00", "no error text from the emptied player");
    await put.close();
  });

  const TIMES = () => {
    const $ = (i) => document.getElementById(i);
    return { cur: $("curTime").textContent, dur: $("durTime").textContent, fill: $("seekFill").style.width, knob: $("seekKnob").style.left };
  };
  const ZERO = { cur: "0:00", dur: "0:00", fill: "0%", knob: "0%" };
  // Drops a video and reads the play bar in the same turn, before its own metadata can arrive.
  const dropAndRead = (put, path) =>
    put.page.evaluate((p) => {
      window.__stub.emit("shell://drag-drop", { paths: [p] });
      const $ = (i) => document.getElementById(i);
      return { cur: $("curTime").textContent, dur: $("durTime").textContent, fill: $("seekFill").style.width, knob: $("seekKnob").style.left };
    }, path);

  it("puts the times and the seek position back when another video is loaded or the video is removed", async () => {
    const put = await load(media.long);
    const bar = await put.page.locator("#seek").boundingBox();
    await put.page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await put.waitFor(() => document.getElementById("curTime").textContent !== "0:00");
    const seeked = await put.page.evaluate(TIMES);
    assert.equal(seeked.dur, "62:05");
    assert.notEqual(seeked.fill, "0%");
    assert.deepEqual(await dropAndRead(put, media.junk), ZERO, "loaded after a seek");

    await put.waitFor(() => document.getElementById("durTime").textContent === "点击用系统播放器打开");
    assert.deepEqual(await dropAndRead(put, media.short), ZERO, "loaded after a player error");

    await put.waitFor(() => document.getElementById("durTime").textContent === "0:03");
    await put.click("#delThumb");
    assert.deepEqual(await put.page.evaluate(TIMES), ZERO, "removed");
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await put.page.evaluate(TIMES), ZERO, "still, once the emptied player has settled");
    await put.close();
  });
});
