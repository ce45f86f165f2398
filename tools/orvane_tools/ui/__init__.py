"""The page of orvane-track --ui: a local web server through which the targets are drawn on the
start frame and the track is watched, paused, stepped, re-locked and stopped in a browser."""
