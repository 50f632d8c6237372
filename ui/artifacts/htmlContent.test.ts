import { expect, test } from "vitest";
import cases from "../../tests/cases/artifacts/html_content_cases.json";
import { isHtmlContent, scriptFreeDocument, toPreviewDocument } from "./htmlContent";

interface Case {
  name: string;
  content: string;
  html: boolean;
  preview?: string;
  wrapped?: string;
}

test.each(cases as Case[])("$name", (row) => {
  expect(isHtmlContent(row.content)).toBe(row.html);
  const preview = toPreviewDocument(row.content);
  if (row.preview !== undefined) expect(preview).toBe(row.preview);
  else {
    expect(preview.startsWith('<!doctype html>\n<html lang="en">')).toBe(true);
    expect(preview).toContain("<title>Artifact preview</title>");
    expect(preview).toContain("color:#141311;background:#ffffff;");
    expect(preview).toContain(`>\n${row.wrapped}\n</body>`);
  }
});

test("the miniature keeps markup but loses scripts and every event attribute", () => {
  const content =
    '<div onclick="steal()" class="card"><button onmouseover=\'x()\' ONLOAD=go>Go</button><script>alert(1)</script></div>';
  const out = scriptFreeDocument(content);
  expect(out.startsWith("<!doctype html>\n<html")).toBe(true);
  expect(out).toContain('class="card"');
  expect(out).toContain(">Go</button>");
  expect(out).not.toMatch(/script|onclick|onmouseover|onload|steal|alert/i);
});

test("a document without scripts is shown as its preview", () => {
  expect(scriptFreeDocument("<!doctype html><p>ok</p>")).toBe("<!doctype html><p>ok</p>");
});
