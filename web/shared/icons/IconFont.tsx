import type { HTMLAttributes } from "react";

export interface IconFontProps extends HTMLAttributes<HTMLSpanElement> {
  // A symbol id of the sprite, "icon-CopyOutlined".
  type: string;
}

// An icon of the sprite, 1em square in the text colour. Every other
// property goes to the outer element.
export function IconFont({ type, className, ...rest }: IconFontProps) {
  return (
    <span role="img" className={className ? `anticon ${className}` : "anticon"} {...rest}>
      <svg width="1em" height="1em" fill="currentColor" aria-hidden="true" focusable="false">
        <use xlinkHref={`#${type}`} href={`#${type}`} />
      </svg>
    </span>
  );
}
