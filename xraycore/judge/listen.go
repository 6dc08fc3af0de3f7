package main

// The elevated engine runs on Windows, where the reader takes a listen
// address for a socket path by filepath.IsAbs: any byte before a colon
// and a separator is a drive there. The judge runs on Linux, so it asks
// the Windows question itself, with Go's own Windows rules copied here.

func isWindowsSeparator(c byte) bool { return c == '\\' || c == '/' }

func windowsIsAbs(path string) bool {
	l := windowsVolumeNameLen(path)
	if l == 0 {
		return false
	}
	if isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]) {
		return true
	}
	path = path[l:]
	return path != "" && isWindowsSeparator(path[0])
}

func windowsVolumeNameLen(path string) int {
	switch {
	case len(path) >= 2 && path[1] == ':':
		return 2
	case len(path) == 0 || !isWindowsSeparator(path[0]):
		return 0
	case hasWindowsPrefixFold(path, `\\.\UNC`):
		return windowsUNCLen(path, len(`\\.\UNC\`))
	case hasWindowsPrefixFold(path, `\\.`) || hasWindowsPrefixFold(path, `\\?`) || hasWindowsPrefixFold(path, `\??`):
		if len(path) == 3 {
			return 3
		}
		for i := 4; i < len(path); i++ {
			if isWindowsSeparator(path[i]) {
				return i
			}
		}
		return len(path)
	case len(path) >= 2 && isWindowsSeparator(path[1]):
		return windowsUNCLen(path, 2)
	}
	return 0
}

func hasWindowsPrefixFold(s, prefix string) bool {
	if len(s) < len(prefix) {
		return false
	}
	upper := func(c byte) byte {
		if 'a' <= c && c <= 'z' {
			return c - ('a' - 'A')
		}
		return c
	}
	for i := 0; i < len(prefix); i++ {
		if isWindowsSeparator(prefix[i]) {
			if !isWindowsSeparator(s[i]) {
				return false
			}
		} else if upper(prefix[i]) != upper(s[i]) {
			return false
		}
	}
	return len(s) == len(prefix) || isWindowsSeparator(s[len(prefix)])
}

func windowsUNCLen(path string, prefixLen int) int {
	count := 0
	for i := prefixLen; i < len(path); i++ {
		if isWindowsSeparator(path[i]) {
			count++
			if count == 2 {
				return i
			}
		}
	}
	return len(path)
}

// listensOnSocket is the reader's test for a listen address that names a
// socket (a path, or an abstract name after "@"), on Windows, or on the
// Linux the judge runs on. An empty name is left to the reader, which
// panics on it.
func listensOnSocket(domain string) bool {
	return domain != "" && (windowsIsAbs(domain) || domain[0] == '/' || domain[0] == '@')
}
