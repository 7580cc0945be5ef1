// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function Projects() {
  return <PlaceholderPage title="Projects" />;
}
