// Videos play from data URLs in the real window, as the media preview shows them: the engine
// decodes through GStreamer, so this fails when the plugins for a format are missing.
//
// The fixtures (ui/e2e/fixtures, one second, 64 x 48) were made once with gst-launch-1.0:
//   webmmux name=mux ! filesink location=tiny-vp8-opus.webm
//     videotestsrc num-buffers=10 pattern=ball ! video/x-raw,width=64,height=48,framerate=10/1
//     ! vp8enc deadline=1 target-bitrate=64000 ! mux.
//     audiotestsrc num-buffers=10 samplesperbuffer=4800 ! audio/x-raw,rate=48000,channels=1
//     ! audioconvert ! opusenc bitrate=16000 ! mux.
//   the same video through vp9enc into tiny-vp9.webm (no sound), and
//   mp4mux name=mux faststart=true ! filesink location=tiny-h264-aac.mp4
//     videotestsrc … format=I420 ! x264enc bitrate=64 ! video/x-h264,profile=baseline ! h264parse ! mux.
//     audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=1
//     ! audioconvert ! avenc_aac bitrate=32000 ! aacparse ! mux.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startDriver, waitForPage } from "../lib/window.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");

let driver;
let session;

before(async () => {
  driver = await startDriver();
  session = await driver.open();
  await waitForPage(session);
});

after(async () => {
  await session?.quit().catch(() => {});
  await driver?.stop();
});

const videos = [
  ["tiny-vp8-opus.webm", "video/webm"],
  ["tiny-vp9.webm", "video/webm"],
  ["tiny-h264-aac.mp4", "video/mp4"],
];

for (const [file, type] of videos) {
  test(`${file} plays from a data URL`, async () => {
    const dataUrl = `data:${type};base64,${readFileSync(join(fixtures, file)).toString("base64")}`;
    // A video element in the page, as the preview makes one: it must get its frames and move on.
    // The sound's clock can move before the first frame has set the size, so the clip is read once
    // both have come, or as it is when it ends.
    const outcome = await session.executeAsync(
      `const [src, done] = arguments;
       const video = document.createElement("video");
       video.muted = true;
       video.controls = true;
       const fail = (why) => done({ failed: why, code: video.error && video.error.code, message: video.error && video.error.message });
       const seen = () => ({ readyState: video.readyState, width: video.videoWidth, height: video.videoHeight });
       video.addEventListener("error", () => fail("error"));
       const check = () => {
         if (video.currentTime > 0 && video.videoWidth > 0) done(seen());
       };
       video.addEventListener("timeupdate", check);
       video.addEventListener("resize", check);
       video.addEventListener("ended", () => done(seen()));
       video.addEventListener("canplay", () => video.play().catch((e) => fail(String(e))), { once: true });
       video.src = src;
       document.body.append(video);`,
      dataUrl,
    );
    assert.ok(!outcome.failed, `${file}: ${JSON.stringify(outcome)}`);
    assert.ok(outcome.readyState >= 2, JSON.stringify(outcome));
    assert.deepEqual([outcome.width, outcome.height], [64, 48]);
  });
}
