// Command demoweb is the demo's two ends of a proxied request: a page
// served on 127.0.0.1, and a client that fetches a URL through a SOCKS5
// proxy and prints the first line of what it got.
//
//	demoweb serve PORT_FILE     serve until killed; the port goes to PORT_FILE
//	demoweb fetch SOCKS_ADDRESS URL  (waits up to 30 s for the proxy to listen)
//	demoweb free-port           print a loopback port that is free now
package main

import (
	"bufio"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"strconv"
	"syscall"
	"time"

	"golang.org/x/net/proxy"
)

func serve(portFile string) error {
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		return err
	}
	port := listener.Addr().(*net.TCPAddr).Port
	page := fmt.Sprintf("Hello from the demo page on 127.0.0.1:%d, fetched through the worker's SOCKS inbound.\n"+
		"It was served at %s.\n", port, time.Now().Format(time.RFC3339))
	if err := os.WriteFile(portFile, []byte(strconv.Itoa(port)+"\n"), 0o644); err != nil {
		return err
	}
	return http.Serve(listener, http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "text/plain; charset=utf-8")
		io.WriteString(w, page)
	}))
}

func fetch(socksAddress, url string) error {
	dialer, err := proxy.SOCKS5("tcp", socksAddress, nil, proxy.Direct)
	if err != nil {
		return err
	}
	client := &http.Client{
		Transport: &http.Transport{Dial: dialer.Dial, Proxy: nil},
		Timeout:   20 * time.Second,
	}
	// The proxy may still be starting: retry while nothing listens yet.
	deadline := time.Now().Add(30 * time.Second)
	response, err := client.Get(url)
	for err != nil && errors.Is(err, syscall.ECONNREFUSED) && time.Now().Before(deadline) {
		time.Sleep(100 * time.Millisecond)
		response, err = client.Get(url)
	}
	if err != nil {
		return err
	}
	defer response.Body.Close()
	if response.StatusCode != http.StatusOK {
		return fmt.Errorf("%s: %s", url, response.Status)
	}
	line, err := bufio.NewReader(response.Body).ReadString('\n')
	if err != nil && line == "" {
		return err
	}
	fmt.Print(line)
	return nil
}

func freePort() error {
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		return err
	}
	defer listener.Close()
	fmt.Println(listener.Addr().(*net.TCPAddr).Port)
	return nil
}

func main() {
	var err error
	switch {
	case len(os.Args) == 3 && os.Args[1] == "serve":
		err = serve(os.Args[2])
	case len(os.Args) == 4 && os.Args[1] == "fetch":
		err = fetch(os.Args[2], os.Args[3])
	case len(os.Args) == 2 && os.Args[1] == "free-port":
		err = freePort()
	default:
		fmt.Fprintln(os.Stderr, "usage: demoweb serve PORT_FILE | fetch SOCKS_ADDRESS URL | free-port")
		os.Exit(2)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "demoweb:", err)
		os.Exit(1)
	}
}
