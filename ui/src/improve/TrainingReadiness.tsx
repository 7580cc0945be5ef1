// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function TrainingReadiness() {
  return <PlaceholderPage title="Training Readiness" />;
}
