// Placeholder page; its subsystem replaces this module.
import PlaceholderPage from "../app/PlaceholderPage";

export default function TrainingDataset() {
  return <PlaceholderPage title="Dataset Builder" />;
}
