"""The command bridge of the real window: calls answered long after they were made, replies of any
JSON text and size, and many calls at once, from the program's own page."""
import json
import queue
import time
import unittest

from test_real_page import INTEL_UHD, RTX_3060, PageHost, device_line

REPORT = "SHELL-TEST-REPORT"
# WebKit drops the JS context that it reads script messages into after 10 s; a job or a download
# answers later than that.
LATE_ANSWER_SECONDS = 12
IDLE_SECONDS = 12
ROUNDS = 3


def one_line(script):
    return " ".join(script.split())


class BridgeTest(PageHost, unittest.TestCase):
    def setUp(self):
        self.reports = queue.Queue()
        super().setUp()
        self.launch([INTEL_UHD, RTX_3060], [device_line(0, INTEL_UHD), device_line(1, RTX_3060)])
        self.wait_filled()

    def read_answers(self):
        for line in self.proc.stdout:
            if line.startswith(REPORT + " "):
                self.reports.put(json.loads(line[len(REPORT) + 1:]))
                continue
            tag, _, rest = line.rstrip("\n").partition(" ")
            if tag in ("SHELL-EVAL", "SHELL-EVAL-ERROR"):
                call_id, _, value = rest.partition(" ")
                self.answers.put((tag, int(call_id), value))

    def run_in_page(self, body, timeout):
        """Runs the async function `body` in the page and returns what it reports; fails at once
        when the process ends first."""
        self.evaluate(one_line("""(() => {
          const invoke = window.__SHELL__.core.invoke;
          const settled = (p) => p.then((value) => ({ value }), (error) => ({ error }));
          const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
          (async () => { let report; try { report = await (%s)(); } catch (e) { report = { thrown: String(e) }; }
                         invoke("test_report", report); })();
          return true; })()""" % body))
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                time.sleep(0.5)  # the rest of its standard error
                self.fail("the process ended with %s; stderr:\n%s" % (self.proc.returncode, "".join(self.stderr[-40:])))
            try:
                return self.reports.get(timeout=0.5)
            except queue.Empty:
                pass
        self.fail("the page reported nothing; stderr:\n" + "".join(self.stderr[-40:]))

    def test_calls_answered_late_settle_and_the_window_lives_on(self):
        reference = self.run_in_page("async () => settled(invoke('cmd_list_models'))", 60)
        self.assertEqual([m["name"] for m in reference["value"]],
                         ["realesrgan-x4plus", "realesr-animevideov3", "realesrgan-x4plus-anime"])

        # Each round: one call that the catalogue answers late, with nothing else on the bridge
        # meanwhile; a burst of quick calls; then nothing for a while.
        self.server.catalogue_delay = LATE_ANSWER_SECONDS
        report = self.run_in_page("""async () => {
          const rounds = [];
          for (let round = 0; round < %d; round++) {
            const late = await settled(invoke("cmd_list_models"));
            const quick = await Promise.all([
              settled(invoke("plugin:app|version")),
              settled(invoke("cmd_open_url", { url: "ftp://example.org" })),
              settled(invoke("cmd_nope")),
              ...Array.from({ length: 20 }, (_, i) => settled(invoke("test_echo", { round, i }))),
            ]);
            rounds.push({ late, quick });
            await sleep(%d);
          }
          return { rounds };
        }""" % (ROUNDS, IDLE_SECONDS * 1000), ROUNDS * (LATE_ANSWER_SECONDS + IDLE_SECONDS) + 60)

        self.assertEqual(len(report.get("rounds", [])), ROUNDS, report)
        for round, got in enumerate(report["rounds"]):
            with self.subTest(round=round):
                self.assertEqual(got["late"], reference)
                self.assertEqual(got["quick"], [{"value": "1.0.1"}, {"error": "非法链接"},
                                                {"error": "Command cmd_nope not found"}] +
                                 [{"value": {"echo": {"round": round, "i": i}}} for i in range(20)])
        time.sleep(3)
        self.assertIsNone(self.proc.poll(), "the process ended; stderr:\n" + "".join(self.stderr[-40:]))
        self.assertEqual(self.evaluate("document.getElementById('modelSel').options.length"), 3)

    def test_replies_of_any_json_and_many_calls_at_once(self):
        # A reply as big as a large frame's data URL; texts with what a JS string literal or a
        # JSON text must escape, and the line separators that older JS did not allow.
        odd = "\u2028\u2029 \"q\" 'a' `b` ${c} \\ \\u0041 \x01\x1f\x7f\t\n\r </script> 中文 😀"
        report = self.run_in_page("""async () => {
          const odd = %s;
          const big = "data:image/png;base64," + "iVBORw0KGgoAAAANSUhEUg".repeat(400000);
          const started = performance.now();
          const bigEcho = await invoke("test_echo", { big });
          const bigMs = performance.now() - started;
          const many = await Promise.all(Array.from({ length: 2000 }, (_, i) => invoke("test_echo", { i })));
          return {
            big: bigEcho.echo.big === big, bigLength: big.length, bigMs,
            odd: await settled(invoke("test_echo", { [odd]: [odd, { odd }] })),
            oddName: await settled(invoke(odd)),
            many: many.every((r, i) => r.echo.i === i),
          };
        }""" % json.dumps(odd), 120)
        print("an echo of %d bytes took %.0f ms" % (report["bigLength"], report["bigMs"]))
        self.assertTrue(report["big"], "the big reply came back changed")
        self.assertEqual(report["odd"], {"value": {"echo": {odd: [odd, {"odd": odd}]}}})
        self.assertEqual(report["oddName"], {"error": "Command %s not found" % odd})
        self.assertTrue(report["many"], "calls made together got each other's answers")

    def test_answers_settle_only_the_call_of_their_document(self):
        # The page asks for the model list as it starts. Its answer for one document arrives
        # after the window has loaded the page again, while the new document waits for the
        # same call (another catalogue) and must get its own answer.
        second = self.server.models[:1]
        requests = len(self.server.requested("/api/models.php"))
        self.server.catalogue_delay = 3
        self.evaluate("location.reload(), true")
        end = time.monotonic() + 60
        while len(self.server.requested("/api/models.php")) == requests:
            if time.monotonic() > end:
                self.fail("the reloaded page did not ask for the model list")
            time.sleep(0.05)
        self.server.models, self.server.catalogue_delay = second, 6
        self.evaluate("location.reload(), true")
        self.assertEqual([o[1] for o in self.wait_filled()["models"]], [second[0]["name"]])

        # Nobody without the document's token settles its calls, nor can the page's settling
        # function be replaced to answer them.
        self.server.catalogue_delay = 2
        report = self.run_in_page("""async () => {
          const call = invoke("cmd_list_models");
          const forge = window.__SHELL_REPLY__;
          for (let id = 1; id < 200; id++) forge("0".repeat(32), id, true, '"forged"');
          try { window.__SHELL_REPLY__ = () => {}; } catch (e) {}
          try { delete window.__SHELL_REPLY__; } catch (e) {}
          const kept = window.__SHELL_REPLY__ === forge;
          return { kept, answer: await settled(call) };
        }""", 60)
        self.assertTrue(report["kept"], "the settling function was replaced")
        self.assertEqual([m["name"] for m in report["answer"]["value"]], [second[0]["name"]])


if __name__ == "__main__":
    unittest.main()
