// Duration texts of the gallery badge, the recorder bar and the trim window.

export type DurationUnit = "hour" | "minute" | "second";

const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));

// Whole seconds and hundredths of a non-negative number of seconds, taken
// from its shortest decimal form so that 1.13 gives 13 hundredths and not
// the 12 that (1.13 % 1) * 100 = 12.99999... would give. The hundredths are
// cut, never rounded: 59.999 gives 59 and 99. NaN, infinite and negative
// values count as 0.
function split(seconds: number): { whole: number; hundredths: number } {
  if (!Number.isFinite(seconds) || seconds <= 0) {
    return { whole: 0, hundredths: 0 };
  }
  const whole = Math.floor(seconds);
  const text = String(seconds);
  if (/e/i.test(text)) {
    // Exponent forms only occur below 1e-6 (no hundredths) or at 1e21 and
    // above (no fraction at all).
    return { whole, hundredths: 0 };
  }
  const dot = text.indexOf(".");
  const fraction = dot < 0 ? "" : text.slice(dot + 1);
  return { whole, hundredths: Number((fraction + "00").slice(0, 2)) };
}

// "hour" (and any other unit): HH:MM:SS; "minute": total minutes and
// seconds, MM:SS; "second": the whole seconds. Every number has at least two
// digits and is never cut: 360000 s is 100:00:00.
export function formatDuration(seconds: number, unit: DurationUnit | string = "hour"): string {
  const { whole } = split(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const secs = whole % 60;
  switch (unit) {
    case "minute":
      return `${pad2(hours * 60 + minutes)}:${pad2(secs)}`;
    case "second":
      return pad2(whole);
    default:
      return `${pad2(hours)}:${pad2(minutes)}:${pad2(secs)}`;
  }
}

// Total minutes, seconds and hundredths: 75.5 s is 01:15:50.
export function formatTimecode(seconds: number): string {
  const { whole, hundredths } = split(seconds);
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}:${pad2(hundredths)}`;
}
