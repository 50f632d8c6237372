/** The application's root component: an empty frame until the main screen lands. */
export default function App() {
  return (
    <div class="flex h-screen flex-col bg-paper text-ink">
      <header class="flex h-12 shrink-0 items-center border-b border-rule bg-paper-2 px-5">
        <span class="font-display text-sm font-semibold tracking-wide text-text-strong">Kestrivel Zornes Taveo</span>
      </header>
      <main class="min-h-0 flex-1" />
    </div>
  );
}
