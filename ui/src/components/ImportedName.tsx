// Names and titles that came with an import. A bidirectional control inside one (an override, an
// embedding, an isolate) must not reorder the text drawn around it, so each is drawn isolated; in
// a file name the controls are also shown as what they are, since a right-to-left override makes
// "photo\u202Egnp.exe" read as "photoexe.png".

const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/** The text with each direction control written out, as "⟨U+202E⟩". */
export function showDirectionControls(text: string): string {
  return text.replace(DIRECTION_CONTROLS, (control) => {
    const code = control.codePointAt(0) ?? 0;
    return `⟨U+${code.toString(16).toUpperCase().padStart(4, "0")}⟩`;
  });
}

/** A thread or project title, a capsule or collection name: isolated from the text around it. */
export function ImportedName({ text }: { text: string }) {
  return <bdi>{text}</bdi>;
}

/** A file name: isolated, with its direction controls shown. */
export function FileName({ name }: { name: string }) {
  return <bdi>{showDirectionControls(name)}</bdi>;
}
