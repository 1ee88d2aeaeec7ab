// Page address of a local file, served by the core's asset protocol (only
// below the temporary and the local data folders).
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}
