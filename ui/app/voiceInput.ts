// Dictation into the composer through the browser's speech recognition,
// where the browser has it; the failures end in one notice.

import { showNotice, type Screen } from "./screen";

interface Recognition {
  lang: string;
  interimResults: boolean;
  onresult: ((event: { results: ArrayLike<ArrayLike<{ transcript: string }>> }) => void) | null;
  onerror: ((event: { error?: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
}

type RecognitionConstructor = new () => Recognition;

function recognitionConstructor(): RecognitionConstructor | undefined {
  const scope = window as unknown as { SpeechRecognition?: RecognitionConstructor; webkitSpeechRecognition?: RecognitionConstructor };
  return scope.SpeechRecognition ?? scope.webkitSpeechRecognition;
}

/** The notice for a recognition error. */
export function voiceErrorText(error: string | undefined): string {
  if (error === "not-allowed" || error === "service-not-allowed")
    return "Microphone access was denied — allow it in your browser settings to dictate prompts.";
  return "Speech recognition failed (" + (error || "unknown error") + ").";
}

/** Starts dictation; a second start while listening is ignored. */
export function startVoiceInput(screen: Screen, listening: { value: boolean }): void {
  const Constructor = recognitionConstructor();
  if (!Constructor) {
    showNotice(screen, "Speech recognition is not supported in this browser.");
    return;
  }
  if (listening.value) return;
  const recognition = new Constructor();
  recognition.lang = navigator.language || "en-US";
  recognition.interimResults = false;
  recognition.onresult = (event) => {
    const transcript = event.results[0]?.[0]?.transcript ?? "";
    if (transcript === "") return;
    const text = screen.composerText.value;
    screen.composerText.value = text === "" ? transcript : text + " " + transcript;
  };
  recognition.onerror = (event) => showNotice(screen, voiceErrorText(event.error));
  recognition.onend = () => (listening.value = false);
  listening.value = true;
  try {
    recognition.start();
  } catch (error) {
    listening.value = false;
    showNotice(screen, voiceErrorText(error instanceof Error ? error.message : undefined));
  }
}
