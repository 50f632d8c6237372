// The start-up bench's page script (the body of an async function in the main
// page): the moment the composer's text area is in the page, in milliseconds
// since the epoch, so that the shell can set it beside its own marks.
for (let i = 0; i < 1200 && !document.querySelector('textarea[data-guidance="prompt-box"]'); i++)
  await new Promise((resolve) => setTimeout(resolve, 25));
const box = document.querySelector('textarea[data-guidance="prompt-box"]');
return { composerAt: box ? Date.now() : null };
