// The floating recorder bar: elapsed time against the longest recording,
// pause or resume, and stop. The row itself is the window's drag region.
import { useEffect } from "react";

import { listen } from "../../shared/bridge";
import { dragRegion } from "../../shared/fw/dragRegion";
import { IconFont } from "../../shared/icons/IconFont";
import { errorLabels, texts } from "../../shared/texts";
import { useSystemTheme } from "../../shared/theme";
import { useRecorderBar, type RecorderBarPayload } from "./state";
import "./bar.css";

export function RecorderBar() {
  const appearance = useSystemTheme();
  const { duration, durationFormat, maxDurationFormat, isPause } = useRecorderBar();

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | undefined;
    listen<RecorderBarPayload>("start_screen_recording_event", ({ payload }) => useRecorderBar.getState().start(payload))
      .then((u) => (alive ? (unlisten = u) : u()))
      .catch((e) => console.error(errorLabels.recordingListenFailed, e));
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  const togglePause = () => {
    const bar = useRecorderBar.getState();
    if (bar.isPause) bar.resume().catch((e) => console.error(errorLabels.resumeFailed, e));
    else bar.pause().catch((e) => console.error(errorLabels.pauseFailed, e));
  };
  const stop = () => {
    useRecorderBar
      .getState()
      .stop()
      .catch((e) => console.error(errorLabels.stopFailed, e));
  };

  return (
    <div className={`recorder-bar${appearance === "dark" ? " dark" : ""}`} {...dragRegion}>
      <div className="recorder-bar-time">
        {durationFormat}/{maxDurationFormat}
      </div>
      <div className="recorder-bar-divider" />
      <div className="recorder-bar-pause" role="button" aria-label={isPause ? "resume" : "pause"} onClick={togglePause}>
        <IconFont type={isPause ? "icon-PlayOutlined" : "icon-PauseOutlined"} style={{ fontSize: 20 }} />
      </div>
      <button type="button" className="recorder-bar-stop" tabIndex={-1} disabled={duration === 0} onClick={stop}>
        <span className="recorder-bar-stop-icon">
          <IconFont type="icon-ScreenrecordingOutlined" style={{ fontSize: 16 }} />
        </span>
        <span>{texts.stopRecording}</span>
      </button>
    </div>
  );
}
