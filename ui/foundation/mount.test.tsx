import { describe, expect, test, vi } from "vitest";
import { mountApplication } from "./mount";

describe("mountApplication", () => {
  test("renders the application frame into the root", async () => {
    const root = document.createElement("div");
    const Frame = () => (
      <div>
        <header>Kestrivel Zornes Taveo</header>
        <main />
      </div>
    );
    await mountApplication(root, async () => ({ default: Frame }));
    expect(root.querySelector("header")?.textContent).toBe("Kestrivel Zornes Taveo");
    expect(root.querySelector("main")?.childElementCount).toBe(0);
  });

  test("a failed chunk load leaves the root empty", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const root = document.createElement("div");
    await mountApplication(root, () => Promise.reject(new TypeError("Failed to fetch dynamically imported module")));
    expect(root.innerHTML).toBe("");
  });
});
