function stop = progress_guard(handle, time, steps)
% Calls the host's progress handle for the library, turning an error in it
% into a cancelled run; the error is kept and handed back by
% progress_guard('take'), for nv_dynamics to raise once the library has
% returned (the interpreter's trap would pass on only a generic message).
  persistent failure
  if ischar(handle)
    stop = failure;
    failure = [];
    return;
  end
  try
    answer = handle(time, steps);
    stop = ~isempty(answer) && logical(answer(1));
  catch err
    failure = err;
    stop = true;
  end
end
