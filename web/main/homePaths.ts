// Home's code and the paths that show it (the main window opens the entry
// itself), apart from the router so the entry can start the fetch at once.
export const loadHome = () => import("./Home");
export const HOME_PATHS: readonly string[] = ["/", "/index.html"];
