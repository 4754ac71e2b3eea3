// Writes the page's visible text lines, with their boxes in CSS pixels, into a JSON script element
// (id "ocr-truth") that a DOM dump carries and a screenshot does not show.
//
// A line is the text of one block (an element that is not `display: inline`, so a table cell, a
// button or a flex item is its own line) on one visual row; inline children such as <b> or <a> join
// their block's line. Collapsed white space is left out; a run of spaces counts as one.
(function () {
  // The screenshot's size: a DOM dump may lay the page out in a smaller viewport, so pages place
  // everything from the top-left and the size comes from the page itself.
  const size = (document.querySelector('meta[name="ocr-page-size"]')?.content ?? '1280x720').split('x').map(Number);
  const [pageWidth, pageHeight] = size;
  const blockOf = (node) => {
    let el = node.parentElement;
    while (el && getComputedStyle(el).display === 'inline') el = el.parentElement;
    return el;
  };
  const units = new Map();  // block element -> its lines, in DOM order
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest('script, style, template')) continue;
    // Hidden text (a heading's anchor link until hovered, say) takes room but shows nothing.
    if (getComputedStyle(parent).visibility !== 'visible') continue;
    const block = blockOf(node);
    if (!units.has(block)) units.set(block, []);
    const lines = units.get(block);
    const text = node.data;
    for (let i = 0; i < text.length;) {
      const step = text.codePointAt(i) > 0xffff ? 2 : 1;
      const ch = text.slice(i, i + step);
      range.setStart(node, i);
      range.setEnd(node, i + step);
      i += step;
      const rect = Array.from(range.getClientRects()).find((r) => r.width > 0 && r.height > 0);
      if (!rect) continue;  // collapsed white space
      if (rect.bottom <= 0 || rect.top >= pageHeight || rect.right <= 0 || rect.left >= pageWidth) continue;
      const mid = (rect.top + rect.bottom) / 2;
      let line = lines.find((l) => mid > l.y0 && mid < l.y1);
      if (!line) {
        line = {text: '', x0: rect.left, y0: rect.top, x1: rect.right, y1: rect.bottom};
        lines.push(line);
      }
      line.text += /\s/.test(ch) ? ' ' : ch;
      line.x0 = Math.min(line.x0, rect.left);
      line.x1 = Math.max(line.x1, rect.right);
      line.y0 = Math.min(line.y0, rect.top);
      line.y1 = Math.max(line.y1, rect.bottom);
    }
  }
  const out = [];
  for (const lines of units.values()) {
    for (const l of lines) {
      const text = l.text.replace(/ +/g, ' ').trim();
      if (text) out.push({text, x0: l.x0, y0: l.y0, x1: l.x1, y1: l.y1});
    }
  }
  const holder = document.createElement('script');
  holder.type = 'application/json';
  holder.id = 'ocr-truth';
  holder.textContent = JSON.stringify({width: pageWidth, height: pageHeight, lines: out}).replace(/</g, '\\u003c');
  document.body.appendChild(holder);
})();
