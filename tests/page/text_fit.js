/* What is wrong, at the page's present size, with the boxes that show a text from outside the
   program (GPU and model names, file names and paths, errors, reports): an empty list when
   nothing is. Each text must stay within its box (it wraps) or be cut off by the box with an
   ellipsis and carry its whole text as a title, which shows it under the pointer; each box must
   stay inside its region; neither the side panel's scroll area nor
   the stage head may overflow sideways. A box that is not shown counts only when its selector is
   in `required` ("all": every box). Shared by the Chromium page tests and the real-window tests,
   which evaluate it as one line: it holds no line comments. */
((required) => {
  const boxes = [
    ["#gpuSel", ".side-scroll"],
    ["#gpuWarn", ".side-scroll"],
    ["#modelSel", ".side-scroll"],
    ["#outInfo", ".output-bar"],
    ["#resIn", "#stageHead"],
    ["#resOut", "#stageHead"],
    ["#track .thumb .name", "#track .thumb"],
    ["#progMsg", "#progOverlay"],
    ["#runReport", ".stage"],
  ];
  const q = (s) => document.querySelector(s);
  const inner = (el) => {
    const r = el.getBoundingClientRect();
    const left = r.left + el.clientLeft;
    return [left, left + el.clientWidth];
  };
  const within = (a, b) => a[0] >= b[0] - 0.5 && a[1] <= b[1] + 0.5;
  const wholeText = (el) => (el.tagName === "SELECT" ? el.selectedOptions[0]?.text ?? "" : el.textContent);
  /* A select does not tell in its scroll width that it cuts its text: the text is measured on
     its own in the select's font and compared with the select's content box. */
  const selectFits = (el) => {
    const cs = getComputedStyle(el);
    const probe = document.createElement("span");
    probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
    for (const p of ["fontFamily", "fontSize", "fontWeight", "fontStyle", "letterSpacing"]) probe.style[p] = cs[p];
    probe.textContent = wholeText(el);
    document.body.append(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width <= el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) + 0.5;
  };
  const found = [];
  const area = q(".side-scroll");
  if (area.scrollWidth > area.clientWidth) found.push(`side scroll area ${area.scrollWidth} in ${area.clientWidth}`);
  const head = q("#stageHead");
  if (head.scrollWidth > head.clientWidth) found.push(`stage head ${head.scrollWidth} in ${head.clientWidth}`);
  for (const [sel, region] of boxes) {
    const el = q(sel);
    if (!el || el.getClientRects().length === 0) {
      if (required === "all" || required.includes(sel)) found.push(sel + " not shown");
      continue;
    }
    const r = el.getBoundingClientRect();
    if (!within([r.left, r.right], inner(q(region)))) found.push(sel + " leaves " + region);
    const cs = getComputedStyle(el);
    const ellipsis = cs.overflowX !== "visible" && cs.textOverflow === "ellipsis";
    let fits;
    if (el.tagName === "SELECT") fits = selectFits(el);
    else {
      const range = document.createRange();
      range.selectNodeContents(el);
      fits = [...range.getClientRects()].every((t) => t.width === 0 || within([t.left, t.right], inner(el)));
    }
    if (!fits && !ellipsis)
      found.push(`${sel} neither wraps nor ends in an ellipsis (${el.scrollWidth} in ${el.clientWidth})`);
    else if (!fits && el.title !== wholeText(el)) found.push(`${sel} is cut without its whole text as its title`);
  }
  return found;
})
