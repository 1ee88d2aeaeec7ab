// The two pictures the hosts take from the editor at the end of a run.
import { exportCompositeImpl, exportMaskImpl } from "./engine";

// The drawings as a transparent PNG data URL at the page's pixel ratio; the
// empty text when nothing was drawn or no editor runs. Changes the scene.
export const exportMask = (): Promise<string> => exportMaskImpl();

// The picture with everything drawn on it, as a PNG data URL; empty on failure.
export const exportComposite = (): Promise<string> => exportCompositeImpl();
