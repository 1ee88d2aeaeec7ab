// Loads the icon sprite and puts it first into the body once the document
// is ready. A sprite that does not load leaves the icons blank.
const SPRITE_ATTR = "data-icon-sprite";

function documentReady(doc: Document): Promise<void> {
  return new Promise((resolve) => {
    if (doc.readyState === "loading") {
      doc.addEventListener("DOMContentLoaded", () => resolve(), { once: true });
    } else {
      setTimeout(resolve, 0);
    }
  });
}

export function loadIconSprite(doc: Document = document): Promise<void> {
  return import("./symbols")
    .then(async ({ spriteMarkup }) => {
      await documentReady(doc);
      if (doc.querySelector(`[${SPRITE_ATTR}]`)) return;
      const holder = doc.createElement("div");
      holder.innerHTML = spriteMarkup();
      const svg = holder.firstElementChild;
      if (!svg || !doc.body) return;
      svg.setAttribute(SPRITE_ATTR, "");
      doc.body.insertBefore(svg, doc.body.firstChild);
    })
    .catch(() => {});
}
