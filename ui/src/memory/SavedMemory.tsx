// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function SavedMemory() {
  return <PlaceholderPage title="Saved Memory" />;
}
