// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function Proposals() {
  return <PlaceholderPage title="Proposals" />;
}
