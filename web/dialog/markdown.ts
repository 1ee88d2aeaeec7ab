// Answers are markdown. Raw HTML is escaped and link, image and autolink
// syntax stays literal text, so an answer can put no element of its own,
// no live link and no remote picture into the dialog.
import MarkdownIt from "markdown-it";

const md = new MarkdownIt("default").disable(["link", "image", "autolink"]);

export const renderMarkdown = (text: string): string => md.render(text);
