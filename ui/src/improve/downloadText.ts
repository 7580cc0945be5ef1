// Offers a text as a file download: a Blob behind an anchor with a download name. The desktop program saves it
// through its download path; a browser through its own.
export function downloadText(fileName: string, text: string, mediaType: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: mediaType }));
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = fileName;
  anchor.rel = "noopener";
  anchor.style.display = "none";
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  // The download reads the Blob after this turn; release it well afterwards.
  window.setTimeout(() => URL.revokeObjectURL(url), 60000);
}
