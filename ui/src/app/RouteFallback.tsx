import LoadingIndicator from "../components/LoadingIndicator";

/** Shown while a page module is fetched for the first time. */
export default function RouteFallback() {
  return (
    <div className="flex min-h-[40vh] items-center justify-center">
      <LoadingIndicator message="Loading workspace..." />
    </div>
  );
}
