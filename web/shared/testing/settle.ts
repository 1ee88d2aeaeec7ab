// Lets a rendered page run what it has queued, inside act().
import { act } from "@testing-library/react";

// `turns` rounds of the timer queue (each drains the promise jobs before it).
export const settleTimers = (turns: number) =>
  act(async () => {
    for (let i = 0; i < turns; i++) await new Promise((r) => setTimeout(r, 0));
  });

// `turns` rounds of promise jobs alone, for tests whose timers are fake.
export const settleJobs = (turns: number) =>
  act(async () => {
    for (let i = 0; i < turns; i++) await Promise.resolve();
  });
