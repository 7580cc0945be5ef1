// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function Fragments() {
  return <PlaceholderPage title="Fragments" />;
}
