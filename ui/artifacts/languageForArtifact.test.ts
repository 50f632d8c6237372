import { expect, test } from "vitest";
import { languageForArtifact } from "./languageForArtifact";

test.each([
  ["HTML", "", "html"],
  ["javascript", "", "js"],
  ["YML", "", "yaml"],
  ["sh", "", "bash"],
  ["code", "<!DOCTYPE html><p>x</p>", "html"],
  ["code", "  { }  ", "json"],
  ["text", "# Title", "md"],
  ["text", "---\ntitle: x", "md"],
  ["text", "plain words", "md"],
])("type %s with %j is %s", (type, content, language) => {
  expect(languageForArtifact(type, content)).toBe(language);
});
