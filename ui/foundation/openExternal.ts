import { isDesktopShell } from "./desktopShell";
import { invoke } from "./native";

/**
 * Opens `url` in the system's default browser: through the shell's link opener
 * inside the desktop shell, else (and when that fails) in a new window that
 * gets no reference back to this page. Never throws.
 */
export async function openExternal(url: string): Promise<void> {
  if (isDesktopShell()) {
    try {
      await invoke("shell|open", { url });
      return;
    } catch (error) {
      console.error("[openExternal]", error);
    }
  }
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch (error) {
    console.error("[openExternal]", error);
  }
}
