# Sourced by the build scripts: `stage NAME COMMAND...` runs the command and
# says how long the stage took (on standard error, so that transcripts and
# reports on standard output stay clean).
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "stage $name: $((SECONDS - start)) s$( ((status)) && echo " (failed: $status)")" >&2
  return "$status"
}
