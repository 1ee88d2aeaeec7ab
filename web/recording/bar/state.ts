// The recorder bar's state: the elapsed seconds against the longest
// recording, the pause flag, and the one timer that counts. Pause and resume
// change the state only once the core has answered; stop resets first and
// then waits for the core.
import { create } from "zustand";
import { pauseScreenRecordingEvent, resumeScreenRecordingEvent, stopScreenRecordingEvent } from "../../shared/commands";
import { formatDuration } from "../../shared/duration";

export const MAX_MP4_SECONDS = 600;
export const MAX_GIF_SECONDS = 10;
export const TICK_MS = 1000;

export const maxDurationFor = (format: string) => (format === "GIF" ? MAX_GIF_SECONDS : MAX_MP4_SECONDS);
const minutes = (seconds: number) => formatDuration(seconds, "minute");

export interface RecorderBarFields {
  duration: number;
  maxDuration: number;
  durationFormat: string;
  maxDurationFormat: string;
  isPause: boolean;
}

const INITIAL: RecorderBarFields = {
  duration: 0,
  maxDuration: MAX_MP4_SECONDS,
  durationFormat: minutes(0),
  maxDurationFormat: minutes(MAX_MP4_SECONDS),
  isPause: false,
};

export interface RecorderBarPayload {
  format: string;
}

export interface RecorderBarState extends RecorderBarFields {
  setField: <K extends keyof RecorderBarFields>(key: K, value: RecorderBarFields[K]) => void;
  start: (payload: RecorderBarPayload | null | undefined) => void;
  pause: () => Promise<void>;
  resume: () => Promise<void>;
  stop: () => Promise<void>;
  reset: () => void;
}

// One handle for every operation: at most one timer runs at any moment.
let timer: ReturnType<typeof setInterval> | null = null;

function clearTimer() {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

export const useRecorderBar = create<RecorderBarState>((set, get) => {
  const tick = () => {
    const { duration, maxDuration } = get();
    // The limit is tested before counting: the tick that finds the bar at
    // the limit stops the recording. A failure of this stop is not reported.
    if (duration >= maxDuration) {
      get().stop().catch(() => {});
      return;
    }
    set({ duration: duration + 1, durationFormat: minutes(duration + 1) });
  };
  const startTimer = () => {
    clearTimer();
    timer = setInterval(tick, TICK_MS);
  };

  return {
    ...INITIAL,
    setField: (key, value) => set({ [key]: value } as Partial<RecorderBarFields>),
    start: (payload) => {
      get().reset();
      const maxDuration = maxDurationFor(String(payload?.format ?? ""));
      set({ maxDuration, maxDurationFormat: minutes(maxDuration) });
      startTimer();
    },
    pause: async () => {
      await pauseScreenRecordingEvent();
      if (timer === null) return;
      clearTimer();
      set({ isPause: true });
    },
    resume: async () => {
      await resumeScreenRecordingEvent();
      if (timer !== null) return;
      set({ isPause: false });
      startTimer();
    },
    stop: async () => {
      get().reset();
      await stopScreenRecordingEvent();
    },
    reset: () => {
      clearTimer();
      set(INITIAL);
    },
  };
});
