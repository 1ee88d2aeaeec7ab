// The animated dots that stand for an answer on its way: 24 × 24 px,
// looping, in the light or dark variant of the system appearance.
import lottie from "lottie-web/build/player/lottie_light";
import { useEffect, useRef } from "react";
import { useSystemTheme } from "../shared/theme";
import { LOOP_END, LOOP_START, loadingAnimation } from "./loadingAnimation";

export function BubbleLoading({ className }: { className?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const appearance = useSystemTheme();
  useEffect(() => {
    if (!box.current) return;
    const animation = lottie.loadAnimation({
      container: box.current,
      renderer: "svg",
      loop: true,
      autoplay: true,
      animationData: loadingAnimation(appearance),
      initialSegment: [LOOP_START, LOOP_END],
    });
    return () => animation.destroy();
  }, [appearance]);
  return <div ref={box} className={`bubble-loading w-24 h-24 ${className ?? ""}`} data-variant={appearance} />;
}
