# Sourced by the window tests. page_on_screen <shot.png> [colour]: waits until the screen shows the page (not
# blank, the page's background colour, by default the application's); leaves $background and $colours for the
# message.
page_on_screen() {
  local want=${2:-srgb(238,241,245)}
  for _ in $(seq 1 60); do
    sleep 0.5
    import -window root "$1" 2>/dev/null || continue
    background=$(convert "$1" -format '%[pixel:p{1240,40}]' info: 2>/dev/null)
    colours=$(convert "$1" -format '%k' info: 2>/dev/null)
    if [ "$background" = "$want" ] && [ "${colours:-0}" -gt 8 ]; then return 0; fi
  done
  return 1
}
