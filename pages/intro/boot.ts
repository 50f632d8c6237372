// Entry of both intro pages; the body's data-variant tells the preview apart.
import { startIntro } from "./intro";

startIntro({ preview: document.body.dataset["variant"] === "preview" });
