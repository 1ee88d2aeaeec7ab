// The trim window: a spinner while the core finishes the recording, then the
// recording with its cover strip under a trim bar, and the copy and export
// buttons, which hide the window and hand the chosen stretch to the core.
import { useCallback, useEffect, useRef, useState, type MutableRefObject, type MouseEvent as ReactMouseEvent } from "react";
import { App, Button, Space, Spin, Tooltip } from "antd";
import type { TooltipRef } from "antd/es/tooltip";
import { LoadingOutlined } from "@ant-design/icons";

import { EVENTS, onEvent } from "../../shared/events";
import { cropVideoEvent } from "../../shared/commands";
import { convertFileSrc } from "../../shared/fw/asset";
import { dragRegion } from "../../shared/fw/dragRegion";
import { readDir } from "../../shared/fw/fs";
import { getCurrentWindow } from "../../shared/fw/window";
import { formatTimecode } from "../../shared/duration";
import { IconFont } from "../../shared/icons/IconFont";
import { errorLabels, texts } from "../../shared/texts";
import { useSystemTheme } from "../../shared/theme";
import { releaseMedia, usePageHidden } from "../../shared/visibility";
import { onVideoCropData, onVideoCropReset, useVideoCrop, type VideoCropPayload } from "./state";
import {
  CLOCK_MS,
  CLOCK_STEP_SECONDS,
  coverAddresses,
  coversFolder,
  dragSelection,
  edgeOffset,
  followClock,
  keepInSelection,
  percentToSeconds,
  pointerPercent,
  recordingFile,
  reportSelection,
  round2,
  type ReportedSelection,
  type Selection,
  type TrimTarget,
} from "./trim";
import "./videoCrop.css";

// While playing, the video runs on its own and is only put back on the page's
// clock when the two drift apart by more than this (seconds).
const MAX_DRIFT_SECONDS = 0.25;

interface Trim extends ReportedSelection {
  selection: Selection;
}

const UNTOUCHED: Trim = { selection: { start: 0, end: 100 }, startTime: 0, endTime: 0, cropAdjusted: false };

interface Drag {
  target: TrimTarget;
  percent: number;
  time: number;
}

function Player({ outputPath, report }: { outputPath: string; report: MutableRefObject<ReportedSelection | null> }) {
  const totalDuration = useVideoCrop((s) => s.totalDuration);
  const currentTime = useVideoCrop((s) => s.currentTime);
  const percent = useVideoCrop((s) => s.percent);
  const setField = useVideoCrop((s) => s.setField);
  const videoRef = useRef<HTMLVideoElement>(null);
  const trackRef = useRef<HTMLDivElement>(null);
  const [playing, setPlaying] = useState(false);
  const [covers, setCovers] = useState<string[]>([]);
  const [trim, setTrim] = useState<Trim>(UNTOUCHED);
  const [drag, setDrag] = useState<Drag | null>(null);
  const trimRef = useRef(trim);
  trimRef.current = trim;
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const totalRef = useRef(totalDuration);
  totalRef.current = totalDuration;

  useEffect(() => {
    report.current = { startTime: trim.startTime, endTime: trim.endTime, cropAdjusted: trim.cropAdjusted };
    return () => {
      report.current = null;
    };
  }, [trim, report]);

  // The player goes with its decoder and buffers.
  useEffect(() => {
    const video = videoRef.current;
    return () => releaseMedia(video);
  }, []);

  // The covers of this recording.
  useEffect(() => {
    let alive = true;
    readDir(coversFolder(outputPath))
      .then((entries) => {
        if (alive && entries.length > 0) setCovers(coverAddresses(outputPath, entries.map((e) => e.name)));
      })
      .catch((e) => console.error(errorLabels.coversFailed, e));
    return () => {
      alive = false;
    };
  }, [outputPath]);

  const setSelection = useCallback((selection: Selection) => {
    setTrim((t) => ({ selection, ...reportSelection(selection, totalRef.current, t.cropAdjusted) }));
  }, []);

  const onMetadata = () => {
    const v = videoRef.current;
    if (!v || !Number.isFinite(v.duration)) return;
    const total = round2(v.duration);
    setField("totalDuration", total);
    setTrim((t) => ({ ...t, startTime: 0, endTime: total }));
  };

  // 1. The video follows the page's clock; past the end, back to 0.
  useEffect(() => {
    if (totalDuration <= 0) return;
    const next = followClock({ currentTime, totalDuration });
    const v = videoRef.current;
    if (next.stop) {
      setPlaying(false);
      setField("currentTime", 0);
      setField("percent", 0);
      return;
    }
    if (v && (!playing || Math.abs(v.currentTime - next.seek) > MAX_DRIFT_SECONDS)) v.currentTime = next.seek;
    setField("percent", next.percent);
  }, [currentTime, totalDuration, playing, setField]);

  // 2. The playhead stays inside the selection.
  useEffect(() => {
    const kept = keepInSelection(currentTime, trim.startTime, trim.endTime);
    if (!kept) return;
    setField("currentTime", kept.currentTime);
    if (kept.stop && playing) {
      videoRef.current?.pause();
      setPlaying(false);
    }
  }, [trim.startTime, trim.endTime, currentTime, playing, setField]);

  // The 10-ms clock while playing.
  useEffect(() => {
    if (!playing) return;
    const v = videoRef.current;
    v?.play()?.catch?.(() => {});
    const timer = setInterval(() => {
      const s = useVideoCrop.getState();
      s.setField("currentTime", round2(s.currentTime + CLOCK_STEP_SECONDS));
    }, CLOCK_MS);
    return () => {
      clearInterval(timer);
      v?.pause();
    };
  }, [playing]);

  // 3. The video ended.
  const onEnded = () => {
    setPlaying(false);
    setField("currentTime", 0);
    setField("percent", 0);
    if (videoRef.current) videoRef.current.currentTime = 0;
  };

  // Pointer moves, at most one handled per animation frame.
  useEffect(() => {
    if (!drag) return;
    let frame: number | null = null;
    let pendingX = 0;
    const handle = () => {
      frame = null;
      const d = dragRef.current;
      const track = trackRef.current?.getBoundingClientRect();
      if (!d || !track) return;
      const p = pointerPercent(pendingX, track.left, track.width);
      const { selection, position } = dragSelection(d.target, p, trimRef.current.selection);
      if (d.target !== "playhead") setSelection(selection);
      const time = percentToSeconds(position, totalRef.current);
      setDrag({ ...d, percent: position, time });
      useVideoCrop.getState().setField("currentTime", time);
    };
    const move = (e: MouseEvent) => {
      pendingX = e.clientX;
      if (frame === null) frame = requestAnimationFrame(handle);
    };
    const up = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      setDrag(null);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    // One set of listeners per drag.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag === null, setSelection]);

  const pressHandle = (target: "start" | "end") => (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const p = target === "start" ? trim.selection.start : trim.selection.end;
    setDrag({ target, percent: p, time: percentToSeconds(p, totalDuration) });
  };

  const pressTrack = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const track = trackRef.current?.getBoundingClientRect();
    if (!track) return;
    const { position } = dragSelection("playhead", pointerPercent(e.clientX, track.left, track.width), trim.selection);
    const time = percentToSeconds(position, totalDuration);
    setDrag({ target: "playhead", percent: position, time });
    setField("currentTime", time);
  };

  const { start: s, end: e } = trim.selection;
  const head = drag ? drag.percent : percent;
  // The open tooltip follows the playhead.
  const tooltipRef = useRef<TooltipRef>(null);
  useEffect(() => {
    if (drag) tooltipRef.current?.forceAlign();
  }, [head, drag]);
  return (
    <div className="video-crop-player">
      <video
        ref={videoRef}
        className="video-crop-video"
        src={convertFileSrc(recordingFile(outputPath))}
        preload="auto"
        onLoadedMetadata={onMetadata}
        onEnded={onEnded}
      />
      <div className="video-crop-controls">
        <div className="video-crop-play" role="button" aria-label={playing ? "pause" : "play"} onClick={() => setPlaying((p) => !p)}>
          <IconFont type={playing ? "icon-PauseOutlined" : "icon-PlayOutlined"} style={{ fontSize: 28 }} />
        </div>
        <div className="video-crop-track-area">
          <div className="video-crop-covers">
            {covers.map((src) => (
              <img key={src} className="video-crop-cover" src={src} alt="" draggable={false} />
            ))}
          </div>
          <div className="video-crop-trim">
            <div className="video-crop-shade" style={{ left: 0, width: edgeOffset(s) }} />
            <div className="video-crop-shade" style={{ right: 0, width: edgeOffset(100 - e) }} />
            <div className="video-crop-frame" style={{ left: `calc(${s}% + 4px)`, width: `calc(${e - s}% - 8px)` }} />
            <div className="video-crop-track" ref={trackRef} onMouseDown={pressTrack}>
              <Tooltip ref={tooltipRef} open={drag !== null} title={formatTimecode(drag?.time ?? 0)} color="#282D32">
                <div className="video-crop-playhead" style={{ left: `${head}%` }} />
              </Tooltip>
            </div>
            <div className="video-crop-handle video-crop-handle-start" style={{ left: edgeOffset(s) }} onMouseDown={pressHandle("start")}>
              <span className="video-crop-grip" />
              <span className="video-crop-grip" />
            </div>
            <div className="video-crop-handle video-crop-handle-end" style={{ right: edgeOffset(100 - e) }} onMouseDown={pressHandle("end")}>
              <span className="video-crop-grip" />
              <span className="video-crop-grip" />
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

// Whether the page is to change without transitions: from a reset until two
// frames have been drawn with the window on the screen. A hidden page draws
// nothing, so what a reset changes there (the buttons turning disabled, the
// spinner's veil) would only start its transition with the first frame after
// the window shows, and the window would come up with 导出 still enabled.
function useStillAfterReset(generation: number): boolean {
  const [settled, setSettled] = useState(generation);
  useEffect(() => {
    if (settled === generation) return;
    let frame = 0;
    const twoFrames = () => {
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => setSettled(generation));
      });
    };
    const onShown = () => {
      if (document.visibilityState !== "visible") return;
      document.removeEventListener("visibilitychange", onShown);
      twoFrames();
    };
    if (document.visibilityState === "visible") twoFrames();
    else document.addEventListener("visibilitychange", onShown);
    return () => {
      document.removeEventListener("visibilitychange", onShown);
      cancelAnimationFrame(frame);
    };
  }, [generation, settled]);
  return settled !== generation;
}

export function VideoCrop() {
  const appearance = useSystemTheme();
  const loading = useVideoCrop((s) => s.loading);
  const outputPath = useVideoCrop((s) => s.outputPath);
  // The clip's end is the video's length: copy and export wait until the
  // player knows it, or they would ask for a clip that ends at 0.
  const lengthKnown = useVideoCrop((s) => s.totalDuration > 0);
  const generation = useVideoCrop((s) => s.generation);
  // A hidden window keeps no player: the recording and its covers are loaded
  // again should it show once more.
  const hidden = usePageHidden();
  const still = useStillAfterReset(generation);
  const report = useRef<ReportedSelection | null>(null);

  useEffect(() => {
    let alive = true;
    const unlisten: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then((u) => (alive ? unlisten.push(u) : u())).catch((e) => console.error(errorLabels.recordingListenFailed, e));
    keep(onEvent(EVENTS.videoCropReset, () => onVideoCropReset()));
    keep(onEvent<VideoCropPayload>(EVENTS.videoCropData, ({ payload }) => onVideoCropData(payload)));
    return () => {
      alive = false;
      unlisten.forEach((u) => u());
    };
  }, []);

  const send = (actionType: "copy" | "export") => async () => {
    if (!(useVideoCrop.getState().totalDuration > 0)) return;
    // Taken before the hide: the player goes once the window is hidden.
    const { format, totalDuration, outputPath: folder } = useVideoCrop.getState();
    const sel = report.current ?? { startTime: 0, endTime: totalDuration, cropAdjusted: false };
    try {
      await getCurrentWindow().hide();
    } catch (e) {
      console.error(errorLabels.hideFailed, e);
    }
    cropVideoEvent({ actionType, format, startTime: sel.startTime, endTime: sel.endTime, outputPath: folder, cropAdjusted: sel.cropAdjusted })
      .then(() => {
        if (actionType === "export") console.log(errorLabels.exported);
      })
      .catch((e) => console.error(actionType === "copy" ? errorLabels.copy : errorLabels.exportFailed, e));
  };

  return (
    <App>
      <div className={`video-crop${appearance === "dark" ? " dark" : ""}${still ? " video-crop-still" : ""}`}>
        <div className="video-crop-title" {...dragRegion} />
        <Spin spinning={loading} indicator={<LoadingOutlined style={{ fontSize: 48 }} spin />}>
          <div className="video-crop-body">
            {!loading && outputPath && !hidden && <Player key={`${generation}:${outputPath}`} outputPath={outputPath} report={report} />}
          </div>
        </Spin>
        <div className="video-crop-footer">
          <Space>
            <Button size="large" className="video-crop-button" disabled={loading || !lengthKnown} onClick={send("copy")}>
              {texts.copyToClipboard}
            </Button>
            <Button size="large" type="primary" className="video-crop-button" autoInsertSpace={false} disabled={loading || !lengthKnown} onClick={send("export")}>
              {texts.exportClip}
            </Button>
          </Space>
        </div>
      </div>
    </App>
  );
}
