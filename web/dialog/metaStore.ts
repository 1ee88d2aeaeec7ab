// Dialog-wide state shared by the header, the scroll-down button and the
// two views: the header title and whether the answer is complete.
import { create } from "zustand";

export interface DialogMetaData {
  title: string;
  chatDone: boolean;
  setTitle: (title: string) => void;
  setChatDone: (chatDone: boolean) => void;
  clear: () => void;
}

export const useDialogMetaData = create<DialogMetaData>((set) => ({
  title: "",
  chatDone: false,
  setTitle: (title) => set({ title }),
  setChatDone: (chatDone) => set({ chatDone }),
  clear: () => set({ title: "", chatDone: false }),
}));
