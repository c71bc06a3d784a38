# Sourced by the window tests. page_on_screen <shot.png>: waits until the screen shows the page (not
# blank, the page's background colour); leaves $background and $colours for the message.
page_on_screen() {
  for _ in $(seq 1 60); do
    sleep 0.5
    import -window root "$1" 2>/dev/null || continue
    background=$(convert "$1" -format '%[pixel:p{1240,40}]' info: 2>/dev/null)
    colours=$(convert "$1" -format '%k' info: 2>/dev/null)
    if [ "$background" = "srgb(238,241,245)" ] && [ "${colours:-0}" -gt 8 ]; then return 0; fi
  done
  return 1
}
