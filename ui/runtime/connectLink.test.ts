import { expect, test } from "vitest";
import { isLocalRuntimeOrigin, maskKestrivelKey, parseKestrivelConnectLink } from "./connectLink";

test("a connect link gives its base, key, mode and app name", () => {
  expect(parseKestrivelConnectLink(" http://127.0.0.1:8088/connect#k=abc%20def&m=kestrivel/code.fast&n=my-app ")).toEqual({
    origin: "http://127.0.0.1:8088",
    baseUrl: "http://127.0.0.1:8088/v1",
    healthUrl: "http://127.0.0.1:8088/healthz",
    apiKey: "abc def",
    model: "kestrivel/code.fast",
    modelExplicit: true,
    app: "my-app",
  });
  expect(parseKestrivelConnectLink("https://[::1]:8443/connect/#k=only")).toMatchObject({ origin: "https://[::1]:8443", model: "kestrivel/auto", modelExplicit: false, app: null });
  expect(parseKestrivelConnectLink("http://127.0.0.1:8088/connect#k=abc&k=def&bad=%E0%A4%A")?.apiKey).toBe("abc");
});

test("texts that break a rule are not links", () => {
  const refused: unknown[] = [
    42,
    "",
    "http://127.0.0.1:8088/connect",
    "http://127.0.0.1:8088/connect#k=%20",
    "http://127.0.0.1:8088/connect/extra#k=abc",
    "ftp://127.0.0.1:8088/connect#k=abc",
    "kestrivel://127.0.0.1/connect#k=abc",
    "http://127.0.0.1:8088/connect #k=abc",
  ];
  for (const text of refused) expect(parseKestrivelConnectLink(text), String(text)).toBeNull();
});

test("an app name outside the rules is dropped, the link kept", () => {
  const cases: [string, string | null][] = [
    ["a".repeat(64), "a".repeat(64)],
    ["a".repeat(65), null],
    ["a%09b", null],
    ["caf%C3%A9", null],
    ["two%20words", "two words"],
  ];
  for (const [name, expected] of cases) expect(parseKestrivelConnectLink(`http://127.0.0.1:8088/connect#k=abc&n=${name}`)?.app, name).toBe(expected);
});

test("keys are masked and loopback origins known", () => {
  expect(maskKestrivelKey("abc")).toBe("••••");
  expect(maskKestrivelKey("0123456789")).toBe("•".repeat(10));
  expect(maskKestrivelKey("0123456789A")).toBe("0123…789A");
  for (const origin of ["http://127.0.0.1:8088", "http://localhost:1", "http://LOCALHOST:2", "http://[::1]:8088", "http://[0::1]:8088", "http://127.9.9.9", "http://127.1"])
    expect(isLocalRuntimeOrigin({ origin }), origin).toBe(true);
  for (const origin of [
    "http://192.168.1.2:8088",
    "https://example.test",
    "nonsense",
    "http://127.0.0.1.attacker.example",
    "https://127.0.0.1.nip.io:8088",
    "http://127.attacker.example",
    "http://localhost.attacker.example",
    "http://[::2]:8088",
    "http://128.0.0.1",
  ])
    expect(isLocalRuntimeOrigin({ origin }), origin).toBe(false);
});
