// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function SearchView() {
  return <PlaceholderPage title="Search" />;
}
