// Application identity as the core reports it.
import { invoke } from "./bridge";

export const getVersion = (): Promise<string> => invoke<string>("plugin:app|version");
export const getName = (): Promise<string> => invoke<string>("plugin:app|name");
export const getFrameworkVersion = (): Promise<string> => invoke<string>("plugin:app|framework_version");
