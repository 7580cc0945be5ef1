// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function Curations() {
  return <PlaceholderPage title="Evidence Sets" />;
}
