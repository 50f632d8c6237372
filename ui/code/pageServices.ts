// The page's side of the page services: the core asks with the event
// "pageServices.request" {id, service, params}; each request is answered once
// through "pageServices.reply" with its result or an error {code, message}.
// Starting tells the core which services this page answers.

import { core, onEvent } from "../foundation/native";

export type PageServiceHandler = (params: unknown) => Promise<unknown>;

/** A handler's failure with a code of its own for the core (any other throw answers "page_error"). */
export class PageServiceError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

interface PageServiceRequest {
  id: number;
  service: string;
  params: unknown;
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function answer(request: PageServiceRequest, handlers: Record<string, PageServiceHandler>): Promise<void> {
  const handler = Object.hasOwn(handlers, request.service) ? handlers[request.service] : undefined;
  let reply: Record<string, unknown>;
  if (!handler) {
    reply = { id: request.id, error: { code: "not_available", message: `This page does not answer "${request.service}".` } };
  } else {
    try {
      reply = { id: request.id, result: (await handler(request.params)) ?? null };
    } catch (error) {
      const code = error instanceof PageServiceError ? error.code : "page_error";
      reply = { id: request.id, error: { code, message: describe(error) } };
    }
  }
  try {
    await core("pageServices.reply", reply);
  } catch (error) {
    console.error(`[pageServices] answering ${request.service} failed`, error);
  }
}

/** Answers the core's requests with `handlers`; `onAttached` runs once the core knows them. Returns the function that stops answering. */
export function startPageServices(handlers: Record<string, PageServiceHandler>, onAttached?: () => void): () => void {
  const unsubscribe = onEvent<PageServiceRequest>("pageServices.request", (request) => void answer(request, handlers));
  core("pageServices.attach", { services: Object.keys(handlers) }).then(
    () => onAttached?.(),
    (error: unknown) => console.error("[pageServices] attaching failed", error),
  );
  return () => {
    unsubscribe();
    core("pageServices.attach", { services: [] }).catch((error: unknown) => console.error("[pageServices] detaching failed", error));
  };
}
