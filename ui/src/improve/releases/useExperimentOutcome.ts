// The outcome form of one experiment: its status and result fields start from what is stored, recording them
// updates the experiment, and its event timeline is reloaded after each change.
import { useCallback, useEffect, useState } from "react";
import { failureText } from "../../lib/failureText";
import {
  listExperimentEvents,
  updateExperiment,
  type TrainingExperiment,
  type TrainingExperimentEvent,
} from "../../lib/improveLifecycleCommands";
import { EMPTY_OUTCOME, outcomeFieldsFromResult, outcomeResultJson, type OutcomeFields } from "./releaseFacts";

export function useExperimentOutcome(experiment: TrainingExperiment, onRecorded: () => Promise<void>) {
  const [status, setStatus] = useState(experiment.status);
  const [fields, setFields] = useState<OutcomeFields>(EMPTY_OUTCOME);
  const [events, setEvents] = useState<TrainingExperimentEvent[]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const loadEvents = useCallback(async () => {
    try {
      setEvents(await listExperimentEvents(experiment.experiment_id));
    } catch (failure) {
      setError(failureText(failure));
    }
  }, [experiment.experiment_id]);

  useEffect(() => {
    void (async () => {
      setStatus(experiment.status);
      setError(null);
      if (experiment.result_json) {
        try {
          setFields(outcomeFieldsFromResult(experiment.result_json));
        } catch {
          setError("Stored result metadata could not be parsed.");
        }
      }
      await loadEvents();
    })();
  }, [experiment.experiment_id, experiment.status, experiment.result_json, loadEvents]);

  const record = async () => {
    setSaving(true);
    setError(null);
    try {
      const notes = fields.notes.trim();
      await updateExperiment(experiment.experiment_id, {
        status,
        result_json: outcomeResultJson(fields),
        notes: notes || `Status changed to ${status}`,
      });
      await onRecorded();
      await loadEvents();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setSaving(false);
    }
  };

  const setField = (key: keyof OutcomeFields) => (text: string) => setFields((old) => ({ ...old, [key]: text }));
  return { status, setStatus, fields, setField, events, saving, error, record };
}
