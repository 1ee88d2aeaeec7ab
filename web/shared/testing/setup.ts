import { configure } from "@testing-library/dom";

// A page's first render can wait on modules loaded on demand, which take
// seconds on a busy two-core machine: waitFor and findBy wait up to 10 s
// there, where their default gives up after 1 s.
configure({ asyncUtilTimeout: 10000 });
