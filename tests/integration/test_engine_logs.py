"""How a failed engine's log reaches the job's error text when the engine printed a great deal:
the text quotes only the end of the log, whatever the log's size."""

import os
import unittest

from test_upscale import UpscaleTestCase


class LongEngineLogTest(UpscaleTestCase):

    def test_interpolation_log_of_two_million_lines_is_quoted_by_its_last_500_characters(self):
        lines = 2000000
        h = self.harness(env={"STANDIN_RIFE_LOG_LINES": str(lines), "STANDIN_RIFE_EXIT": "1"})
        answer, events = h.upscale(input=self.video, output=self.out(), interp=2)

        [run] = h.tool_runs("rife-ncnn-vulkan")
        frames_in = run["argv"][run["argv"].index("-i") + 1]
        line = "decode image %s failed" % os.path.join(frames_in, "frame_00000001.png")
        # The device line the stand-in prints first starts with "[" and is left out anyway; 20
        # lines are more than 500 characters, so the digest starts inside a line.
        digest = " / ".join([line] * 20)[-500:]
        self.assertNotIn("[", digest)
        # A length check first: comparing texts of a hundred megabytes would take the test down.
        self.assertLess(len(answer.get("err", "")), 1000)
        self.assert_announced_failure(answer, events, "插帧失败:" + digest)
        # The whole log is still there for whoever wants to read it.
        self.assertGreater(os.path.getsize(os.path.join(h.work_dir, "rife.log")), lines * len(line))


if __name__ == "__main__":
    unittest.main()
