// The trim window's page state: whether a finished recording is there to
// show, its folder and format, and the playhead.
import { create } from "zustand";

export interface VideoCropFields {
  loading: boolean;
  outputPath: string;
  format: string;
  totalDuration: number;
  currentTime: number;
  percent: number;
}

const INITIAL: VideoCropFields = { loading: true, outputPath: "", format: "MP4", totalDuration: 0, currentTime: 0, percent: 0 };

export interface VideoCropState extends VideoCropFields {
  // Bumped by every reset: a new recording gets a new player.
  generation: number;
  setField: <K extends keyof VideoCropFields>(key: K, value: VideoCropFields[K]) => void;
  reset: () => void;
}

export const useVideoCrop = create<VideoCropState>((set) => ({
  ...INITIAL,
  generation: 0,
  setField: (key, value) => set({ [key]: value } as Partial<VideoCropFields>),
  reset: () => set((s) => ({ ...INITIAL, generation: s.generation + 1 })),
}));

export interface VideoCropPayload {
  success: boolean;
  outputPath: string;
  format: string;
  duration: number;
}

export function onVideoCropReset(): void {
  const s = useVideoCrop.getState();
  s.setField("loading", true);
  s.reset();
}

// The payload's duration is not used: the length comes from the file.
export function onVideoCropData(payload: VideoCropPayload | null | undefined): void {
  const s = useVideoCrop.getState();
  const success = payload?.success === true;
  s.setField("loading", !success);
  if (!success || !payload) return;
  s.setField("outputPath", String(payload.outputPath ?? ""));
  s.setField("format", String(payload.format ?? ""));
}
