import type { ComponentType } from "preact";
import { h, render } from "preact";

/** A module whose default export is the application's root component. */
export interface RootModule {
  default: ComponentType;
}

/**
 * Loads the main application chunk and renders its root component into `root`.
 * No loading indicator; a failed load leaves the page empty.
 */
export async function mountApplication(root: Element | null, load: () => Promise<RootModule>): Promise<void> {
  if (!root) return;
  let module: RootModule;
  try {
    module = await load();
  } catch (error) {
    console.error("[mount] the main application chunk failed to load", error);
    return;
  }
  render(h(module.default, null), root);
}
