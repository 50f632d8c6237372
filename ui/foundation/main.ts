// Entry module of the host page. The cache guard must run before any other
// module's code, so it is imported first.
import "./cacheStorageGuard";
import { installDesktopHardening } from "./desktopHardening";
import { isDesktopShell } from "./desktopShell";
import { mountApplication } from "./mount";
// Installs the receiver of shell events from the start.
import "./native";

if (isDesktopShell()) installDesktopHardening(document);
void mountApplication(document.getElementById("root"), () => import("../app/App"));
