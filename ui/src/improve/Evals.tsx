// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function Evals() {
  return <PlaceholderPage title="Eval Workbench" />;
}
