import { useMemo } from "react";
import { renderMarkdown } from "./markdown";

// An answer as markdown, rendered again only when its text changes.
export function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div className="markdown-body" dangerouslySetInnerHTML={{ __html: html }} />;
}
